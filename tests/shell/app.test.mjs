// The real program under a virtual display and a private session bus:
// window, embedded page, command channel, single instance.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { removeScratch } from "./accounts/program.mjs";
import { coloursIn, screenshot } from "./program/screen.mjs";

const build = process.env.QUORVANE_BUILD ?? join(import.meta.dirname, "../../build");
const shelltest = join(build, "quorvane-shelltest"); // the interim page embedded
const program = join(build, "quorvane");             // the UI build embedded

function xdgEnv() {
  const root = mkdtempSync(join(tmpdir(), "qv-shell-"));
  return {
    root,
    env: {
      ...process.env,
      XDG_DATA_HOME: join(root, "data"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CACHE_HOME: join(root, "cache"),
      QUORVANE_WEB_CONSOLE: "1",
      QUORVANE_LOG: "info,quorvane_lib::shell=debug",
    },
  };
}

// Starts the program; collects its output; wait(re) resolves once a line of
// stdout or stderr matches, or rejects at the deadline.
function start(bin, env) {
  const child = spawn(bin, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  const waiters = [];
  const feed = (chunk) => {
    out += chunk.toString();
    for (const w of waiters.splice(0)) {
      if (w.re.test(out)) w.resolve(out);
      else waiters.push(w);
    }
  };
  child.stdout.on("data", feed);
  child.stderr.on("data", feed);
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    output: () => out,
    wait(re, ms = 30000) {
      if (re.test(out)) return Promise.resolve(out);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${re}\n--- output ---\n${out}`)), ms);
        waiters.push({ re, resolve: (v) => { clearTimeout(timer); resolve(v); } });
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

function windowsNamed(name) {
  const r = spawnSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  return r.stdout.split("\n").filter((l) => l.includes(`"${name}"`));
}

async function waitFor(cond, ms = 30000, what = "condition") {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test("the interim page reaches the core through the channel; a second launch focuses the first", async () => {
  const { root, env } = xdgEnv();
  const t0 = performance.now();
  const app = start(shelltest, env);
  try {
    await app.wait(/page loaded: app:\/\/localhost\/index\.html/);
    const loadedMs = Math.round(performance.now() - t0);
    // The page saved the settings back and got both the reply and the event.
    await app.wait(/quorvane-ui: reply save_app_settings \{"notifications":true,"preventSleep":true,"closeToTray":true,"autostart":false\}/);
    await app.wait(/quorvane-ui: event app-settings-changed/);
    await app.wait(/quorvane-ui: channel ok/);
    console.log(`cold start to page loaded: ${loadedMs} ms`);

    await waitFor(() => windowsNamed("Quorvane").length > 0, 10000, "the window Quorvane");
    const line = windowsNamed("Quorvane").join("\n");
    assert.match(line, /1440x860/, line);
    const shot = screenshot("interim-page.png");
    assert.ok(statSync(shot).size > 0);

    const db = join(env.XDG_DATA_HOME, "com.ostrelik.quorvane", "quorvane.db");
    assert.ok(existsSync(db), "quorvane.db exists");

    // Second launch: exits 0 at once; the first logs the hand-over.
    const second = spawnSync(shelltest, [], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(second.status, 0, second.stderr);
    await app.wait(/second instance launched; focusing the running one/);
    assert.equal(app.child.exitCode, null, "the first instance still runs");
    assert.equal(windowsNamed("Quorvane").length > 0, true);
  } finally {
    await app.stop();
    await removeScratch(root);
  }
});

// The window's area of a screenshot.
const WINDOW = "1440x860+0+0";

test("the program with the UI build draws its first screen", async () => {
  const { root, env } = xdgEnv();
  const t0 = performance.now();
  const app = start(program, env);
  try {
    await app.wait(/page loaded: app:\/\/localhost\/index\.html/);
    await waitFor(() => windowsNamed("Quorvane").length > 0, 10000, "the window Quorvane");
    // The first-run screen (no accounts yet) is drawn once the account list
    // came back from the core; wait until the window holds more than a blank page.
    const probe = join(root, "probe.png");
    let drawnMs = -1;
    await waitFor(() => {
      spawnSync("import", ["-window", "root", probe]);
      if (coloursIn(probe, WINDOW) < 40) return false;
      drawnMs = Math.round(performance.now() - t0);
      return true;
    }, 30000, "the first screen drawn");
    console.log(`program start to account list drawn: ${drawnMs} ms`);
    const shot = screenshot("ui-build.png");
    assert.ok(coloursIn(shot, WINDOW) >= 40, "the UI is drawn in the screenshot");
    assert.doesNotMatch(app.output(), /page load failed|web process of ui ended/);
  } finally {
    await app.stop();
    await removeScratch(root);
  }
});

test("a copy started in another session on the same data folder stops at start with the reason", async () => {
  const { root, env } = xdgEnv();
  const app = start(shelltest, env);
  try {
    await app.wait(/quorvane-ui: channel ok/);
    // Its own session bus: the single-instance check cannot see the first.
    const second = spawnSync("dbus-run-session", ["--", shelltest], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(second.status, 101, second.stderr);
    assert.match(second.stderr, /error while running the application: Quorvane đang chạy trong một phiên khác với cùng thư mục dữ liệu/);
    assert.doesNotMatch(second.stderr, /db at /);
    assert.equal(app.child.exitCode, null, "the first copy still runs");
    assert.doesNotMatch(app.output(), /second instance launched/);
  } finally {
    await app.stop();
    await removeScratch(root);
  }
});

test("without a session bus the program still starts as a lone instance", async () => {
  const { root, env } = xdgEnv();
  env.DBUS_SESSION_BUS_ADDRESS = "unix:path=/nonexistent/quorvane-test-bus";
  const app = start(shelltest, env);
  try {
    await app.wait(/no session bus/);
    await app.wait(/quorvane-ui: channel ok/);
  } finally {
    await app.stop();
    await removeScratch(root);
  }
});
