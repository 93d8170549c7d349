// A desktop test whose setup fails (here: the fixture server's fixed port is
// taken) fails at once and ends: whatever it had started before the failing
// step is closed, so nothing it left open keeps the run waiting. The files
// run in a network namespace of their own, where the port is taken without
// disturbing another run on the machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../build");
const namespaces = spawnSync("unshare", ["-rn", "true"]).status === 0;
const skip = !existsSync(join(build, "quorvane-loopback"))
  ? "quorvane-loopback not built (set QUORVANE_BUILD)"
  : !namespaces ? "no network namespace for this user (unshare -rn)" : false;
const PORT = 18765; // the fixture server's port in these files
const FILES = ["bridge.test.mjs", "accounts.test.mjs", "channel.test.mjs", "imports.test.mjs"];

test("desktop tests whose fixture port is taken fail at once and leave nothing open", { skip, timeout: 120000 }, async () => {
  // A run of its own, not one nested in this one.
  const env = { ...process.env, QUORVANE_BUILD: build };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn("unshare", ["-rn", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
    process.execPath, join(import.meta.dirname, "program", "port_taken.mjs"), String(PORT), ...FILES], {
    cwd: import.meta.dirname,
    env,
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.on("data", (c) => (out += c));
  child.stderr.on("data", (c) => (out += c));
  const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
  let timer;
  const end = await Promise.race([exited, new Promise((r) => { timer = setTimeout(() => r(null), 60000); })]);
  clearTimeout(timer);
  if (!end) {
    process.kill(-child.pid, "SIGKILL");
    await exited;
  }
  assert.ok(end, `the run was still going a minute after its setup failed:\n${out}`);
  assert.notEqual(end.code, 0, out);
  // Every test of those files failed (a file may hold several), none passed.
  assert.match(out, /^# pass 0$/m, out);
  assert.ok(Number(out.match(/^# fail (\d+)$/m)?.[1]) >= FILES.length, out);
  assert.equal(out.match(/EADDRINUSE/g)?.length >= FILES.length, true, out);
});
