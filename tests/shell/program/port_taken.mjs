// Runs desktop test files while a port on 127.0.0.1 is taken, and ends with
// their run's exit status: `node port_taken.mjs PORT FILE...`. Run it in a
// network namespace of its own (unshare -rn) so that taking the port there
// disturbs no other run on the machine.
import { createServer } from "node:net";
import { spawn } from "node:child_process";

const [port, ...files] = process.argv.slice(2);
const holder = createServer();
holder.listen(Number(port), "127.0.0.1", () => {
  const run = spawn(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
  run.on("exit", (code, signal) => {
    holder.close();
    process.exit(code ?? (signal ? 128 : 1));
  });
});
