// The loopback test program on a scratch folder: its environment (own XDG
// folders, the fixture server's port, the web console in its output) and a
// started process whose output the test can wait on.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { tail } from "../program/log.mjs";
import { startFixture } from "./fixture_server.mjs";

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

/** The processes (other than this one) that run on the scratch folder
 *  `root`: those whose environment names it (the program and every helper
 *  process it started, which inherit its XDG folders), whose working folder
 *  is in it, or that hold a file in it open. */
export function processesIn(root) {
  const inside = (path) => path === root || path.startsWith(`${root}/`);
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").includes(`=${root}/`)
          || inside(readlinkSync(`/proc/${pid}/cwd`))
          || readdirSync(`/proc/${pid}/fd`).some((fd) => {
            try { return inside(readlinkSync(`/proc/${pid}/fd/${fd}`)); } catch { return false; }
          })) found.push(Number(pid));
    } catch {
      // ended meanwhile, or not ours to look at
    }
  }
  return found;
}

/** Removes a test's scratch folder once nothing runs on it any more. The web
 *  view's helper processes outlive the program for a while (a killed one
 *  most of all) and write into its profile folders until they end, so the
 *  removal waits for them, with a generous deadline, rather than racing
 *  them. */
export async function removeScratch(root, ms = 120000) {
  const start = Date.now();
  let waited = [];
  for (let left = processesIn(root); left.length > 0; left = processesIn(root)) {
    if (Date.now() > start + ms) throw new Error(`processes ${left.join(", ")} still run on ${root} after ${ms / 1000} s`);
    waited = left;
    await new Promise((r) => setTimeout(r, 100));
  }
  if (waited.length) console.log(`scratch ${root}: waited ${Date.now() - start} ms for processes ${waited.join(", ")} to end`);
  rmSync(root, { recursive: true, force: true });
}

/** The fixture server on `port` (0: any free one). A fixed port may be held
 *  a while by another desktop run on the same machine. */
async function fixture(port) {
  const end = Date.now() + 60000;
  for (;;) {
    try {
      return await startFixture(port);
    } catch (e) {
      if (e.code !== "EADDRINUSE" || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

/** Runs `body(fx, app, root)` with the fixture server and `program` started
 *  on a scratch folder, its ui view loaded; prints the program's last output
 *  when it fails, and closes and removes everything after. With
 *  `waitForPort` a taken port is waited for (see fixture); without, the
 *  run fails at once. */
export async function withProgram(program, port, body, { tag = "qv-ui-", waitForPort = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), tag));
  let fx = null;
  let app = null;
  try {
    fx = await (waitForPort ? fixture(port) : startFixture(port));
    app = startProgram(program, programEnv(root, fx.port));
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    await body(fx, app, root);
  } catch (e) {
    if (app) console.log(tail(app.output()));
    throw e;
  } finally {
    await app?.stop();
    await fx?.close();
    await removeScratch(root);
  }
}
