// The loopback test program on a scratch folder: its environment (own XDG
// folders, the fixture server's port, the web console in its output) and a
// started process whose output the test can wait on.
import { spawn } from "node:child_process";
import { join } from "node:path";

export function programEnv(root, port, extra = {}) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    QUORVANE_FIXTURE_PORT: String(port),
    QUORVANE_LOG: "info,quorvane_lib::shell=debug",
    QUORVANE_WEB_CONSOLE: "1",
    ...extra,
  };
}

export function startProgram(program, env) {
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (c) => (out += c));
  child.stderr.on("data", (c) => (out += c));
  const exited = new Promise((r) => child.on("exit", r));
  return {
    child,
    output: () => out,
    async waitLog(re, ms = 60000) {
      const end = Date.now() + ms;
      while (!re.test(out)) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${re}\n${out}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
