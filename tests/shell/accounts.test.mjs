// Account views in the real program under a virtual display, with loopback
// fixture pages: quorvane-loopback of the build QUORVANE_BUILD (default
// build/; `make loopback`), the program with start pages and allowed page
// origins on 127.0.0.1 and tests/shell/accounts/ui as its UI. Skipped when it
// is not built. Run under
//   xvfb-run -a dbus-run-session node --test tests/shell/accounts.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, existsSync, readFileSync, readdirSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFixture } from "./accounts/fixture_server.mjs";
import { programEnv, removeScratch, startProgram } from "./accounts/program.mjs";
import { tail } from "./program/log.mjs";
import { pixel, screenshot, untilSeen, windowBox } from "./program/screen.mjs";
import { startChatServer } from "./send/chat_server.mjs";
import { chatConfig } from "../page/chat-data.mjs";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../build");
const program = join(build, "quorvane-loopback");
const skip = existsSync(program) ? false : `quorvane-loopback not built (looked for ${program}; set QUORVANE_BUILD)`;
const PORT = 18765; // the test UI page knows this port

function xdgRoot() {
  return mkdtempSync(join(tmpdir(), "qv-accounts-"));
}
function envFor(root, extra = {}) {
  return programEnv(root, PORT, {
    QUORVANE_LOG: "info,quorvane_lib::shell=debug,quorvane_lib::bridge=trace,quorvane_lib::accounts=debug",
    ...extra,
  });
}

const start = (env) => startProgram(program, env);

const MAGENTA = "224,20,140";

async function ok(fx, cmd, args) {
  const r = await fx.invoke(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${r.error}`);
  return r.data;
}

// PSS (kB) of a process and all its descendants.
function treePss(pid) {
  const kids = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m);
      if (m) total += Number(m[1]);
    } catch { /* gone */ }
    stack.push(...(kids.get(p) ?? []));
  }
  return total;
}

test("account views: bridge, channel rules, placing and parking, profiles across restarts", { skip, timeout: 300000 }, async () => {
  const root = xdgRoot();
  let fx = null;
  let app = null;
  try {
    fx = await startFixture(PORT);
    app = start(envFor(root, { QUORVANE_TEST_PAGE_INVOKE: "1" }));
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    const a = await ok(fx, "add_account", { name: "A", kind: null });
    const b = await ok(fx, "add_account", { name: "B", kind: null });
    const first = await fx.waitReports((r) => r.kind === "storage", 2);
    for (const r of first) {
      assert.equal(r.data.had.ls, null);
      assert.equal(r.data.had.cookie, null);
      assert.equal(r.data.bridge, true, "the bridge script runs before the page's scripts");
    }

    // zalo_status answers through the real bridge of the page.
    const st = await ok(fx, "zalo_status", { accountId: a.id });
    console.log("step: status", JSON.stringify(st));
    assert.equal(st.windowOpen, true);
    assert.equal(st.host, `127.0.0.1:${PORT}`);
    assert.equal(st.loggedIn, false);
    const ping = await ok(fx, "zalo_call", { accountId: a.id, method: "ping", params: null, timeoutMs: 5000 });
    assert.equal(ping, "pong");
    console.log("step: status and ping ok");

    // The page's own attempts: forged results without the token are dropped,
    // and application commands are refused to account pages.
    const attacks = await fx.waitReports((r) => r.kind === "attack", 2);
    for (const r of attacks) {
      assert.equal(r.data.noToken, "no answer");
      assert.equal(r.data.badToken, "no answer");
      assert.equal(r.data.acl, "Command list_accounts not allowed by ACL");
      assert.equal(r.data.own, null);
    }
    assert.match(app.output(), /bridge message without the view's token dropped/);
    assert.doesNotMatch(app.output(), /unknown id forged/);

    // Round trip from the UI through the core to the page and back.
    const times = [];
    for (let i = 0; i < 200; i++) times.push((await fx.invoke("zalo_call", { accountId: a.id, method: "ping" })).ms);
    times.sort((x, y) => x - y);
    console.log(`figure: ui->core->page->core->ui ping round trip median ${times[100].toFixed(2)} ms`);
    // The same trip without the page (a command answered by the core alone):
    // the difference is the bridge call from the evaluation to the page's reply.
    const local = [];
    for (let i = 0; i < 200; i++) local.push((await fx.invoke("app_settings", {})).ms);
    local.sort((x, y) => x - y);
    // The core's own measure: from handing the script to the view to the page's answer.
    const answered = [...app.output().matchAll(/call \S+ ping answered in (\d+) us/g)].map((m) => Number(m[1]));
    answered.sort((x, y) => x - y);
    assert.ok(answered.length >= 200, `bridge trace lines for ping: ${answered.length}`);
    console.log(`figure: bridge call_page to reply on the fixture page, one call at a time driven from the UI, median ${(answered[answered.length >> 1] / 1000).toFixed(3)} ms over ${answered.length} calls`);
    // The page's clock ticks in whole milliseconds: compare means of many trips.
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    console.log(`figure: ui->core->ui round trip median ${local[100].toFixed(2)} ms; ` +
      `bridge call to the page and back ~${(mean(times) - mean(local)).toFixed(2)} ms (difference of means)`);

    // Placing and parking.
    await ok(fx, "set_zalo_viewport", { accountId: a.id, x: 200, y: 100, w: 600, h: 400, visible: true });
    const o = windowBox("Quorvane");
    const placed = await untilSeen(() => {
      const f = screenshot("account-view-placed.png");
      return pixel(f, o.x + 500, o.y + 300) === MAGENTA && f;
    }, "the placed view to show its page");
    assert.notEqual(pixel(placed, o.x + 100, o.y + 50), MAGENTA, "outside the placement the UI shows");
    await ok(fx, "set_zalo_viewport", { accountId: a.id, x: 200, y: 100, w: 1, h: 400, visible: true });
    await untilSeen(() => pixel(screenshot("account-view-parked.png"), o.x + 500, o.y + 300) !== MAGENTA,
      "a placement with w 1 to park the view");
    // Still shown while parked: the page keeps answering.
    assert.equal(await ok(fx, "zalo_call", { accountId: b.id, method: "ping" }), "pong");

    // Memory of the two open views, then restart.
    const storageBefore = Object.fromEntries(first.map((r) => [r.data.now.ls, r.data.now.cookie]));
    await app.stop();
    fx.reports.length = 0;
    app = start(envFor(root));
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    const again = await fx.waitReports((r) => r.kind === "storage", 2, 60000);
    const seen = new Set();
    for (const r of again) {
      assert.ok(r.data.had.ls, "local storage survived the restart");
      assert.equal(storageBefore[r.data.had.ls], r.data.had.cookie, "the cookie survived beside its own storage");
      seen.add(r.data.had.ls);
    }
    assert.equal(seen.size, 2, "each account keeps its own storage, invisible to the other");
    assert.ok(existsSync(join(root, "data", "com.ostrelik.quorvane", "accounts", a.id, "cookies.sqlite")));

    // Time to open 10 more views and their memory.
    const pssBefore = treePss(app.child.pid);
    fx.reports.length = 0;
    const t0 = performance.now();
    for (let i = 0; i < 10; i++) await ok(fx, "add_account", { name: `N${i}`, kind: null });
    await fx.waitReports((r) => r.kind === "storage", 10, 120000);
    const openMs = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 2000));
    const pssAfter = treePss(app.child.pid);
    console.log(`figure: 10 account views created and their pages loaded in ${Math.round(openMs)} ms`);
    console.log(`figure: PSS per open account view on the fixture page ${Math.round((pssAfter - pssBefore) / 10 / 1024)} MiB`);
  } catch (e) {
    if (app) console.log(tail(app.output()));
    throw e;
  } finally {
    await app?.stop();
    await fx?.close();
    await removeScratch(root);
  }
});

test("a start page that cannot be loaded is loaded again by itself, with the reason in Vietnamese meanwhile", { skip, timeout: 180000 }, async () => {
  const root = xdgRoot();
  const fx = await startFixture(PORT);
  // The account's start page lives on a port where nothing listens yet, so
  // its loads are refused; the chat fixture server comes up there later.
  const pagePort = await new Promise((resolve) => {
    const s = createNetServer().listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
  let chat = null;
  const app = start(envFor(root, { QUORVANE_FIXTURE_PORT: String(pagePort), QUORVANE_RELOAD_PAUSES_MS: "1000,1500,2000" }));
  try {
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    const a = await ok(fx, "add_account", { name: "Mất mạng", kind: null });
    // The status the UI polls names the failure in Vietnamese (not "loading").
    let down = null;
    for (const end = Date.now() + 20000; Date.now() < end && !down?.loadError; await new Promise((r) => setTimeout(r, 300)))
      down = await ok(fx, "zalo_status", { accountId: a.id });
    console.log("step: status while refused", JSON.stringify(down));
    assert.ok(down.loadError, `the status tells that the page could not be loaded: ${JSON.stringify(down)}`);
    assert.equal(down.windowOpen, true);
    assert.equal(down.loggedIn, false);
    assert.match(down.loadError.text, /^Không tải được trang Zalo: máy chủ 127\.0\.0\.1 từ chối kết nối\. (Tự tải lại sau \d+ giây\.|Đang tải lại…)$/);
    assert.match(down.error, /^Không tải được trang Zalo: máy chủ 127\.0\.0\.1 từ chối kết nối \(Could not connect to 127\.0\.0\.1: Connection refused\)\. /);
    assert.ok(down.loadError.failures >= 1);

    // The view shows our page, not the engine's English one.
    await ok(fx, "set_zalo_viewport", { accountId: a.id, x: 200, y: 100, w: 600, h: 400, visible: true });
    const o = windowBox("Quorvane");
    await untilSeen(() => pixel(screenshot("account-view-load-refused.png"), o.x + 210, o.y + 110) === "244,245,247",
      "the view to show the Vietnamese page's background");

    // It keeps trying by itself, with growing pauses.
    await app.waitLog(new RegExp(`loading zalo-${a.id} again after 2 failed load\\(s\\)`), 30000);

    // The site comes back: the next load brings the chat page, and the
    // account reaches its normal logged-in state without anyone's help.
    chat = await startChatServer({ cfg: chatConfig(), port: pagePort });
    await app.waitLog(new RegExp(`zalo-${a.id} loaded http://127\\.0\\.0\\.1:${pagePort}/zalo/ after \\d+ failed load\\(s\\)`), 30000);
    let up = null;
    for (const end = Date.now() + 30000; Date.now() < end; await new Promise((r) => setTimeout(r, 500))) {
      up = await ok(fx, "zalo_status", { accountId: a.id });
      if (up.loggedIn === true) break;
    }
    console.log("step: status after the site came back", JSON.stringify(up));
    assert.equal(up.loggedIn, true);
    assert.equal(up.loadError, undefined);
    const row = (await ok(fx, "list_accounts", {})).find((x) => x.id === a.id);
    assert.equal(row.status, "logged_in");
    screenshot("account-view-load-recovered.png");
  } catch (e) {
    console.log(tail(app.output()));
    throw e;
  } finally {
    await app.stop();
    await chat?.close();
    await fx.close();
    await removeScratch(root);
  }
});
