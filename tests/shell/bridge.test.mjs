// The page bridge in the real program (quorvane-loopback, the test program with
// the accounts test UI) under a virtual display, against
// the fixture chat page of the page tests with text that strangers could
// write: lone UTF-16 surrogates in the title and in a conversation name.
// Run under
//   xvfb-run -a dbus-run-session node --test tests/shell/bridge.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, existsSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFixture } from "./accounts/fixture_server.mjs";
import { programEnv, removeScratch, startProgram } from "./accounts/program.mjs";
import { tail } from "./program/log.mjs";
import { chatConfig } from "../page/chat-data.mjs";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../build");
const program = join(build, "quorvane-loopback");
const skip = existsSync(program) ? false : `quorvane-loopback not built (looked for ${program}; set QUORVANE_BUILD)`;
const PORT = 18765; // the test UI page knows this port
// A page of an origin the permission data does not allow (127.0.0.2 is a
// loopback address too, but not the fixture origin 127.0.0.1).
const FOREIGN_HOST = "127.0.0.2";

const FIXTURE_JS = readFileSync(new URL("../page/fixtures/zalo-fixture.js", import.meta.url), "utf8");

// Runs in the chat page after the fixture: sends what the bridge script
// would never send (the test build's own channel hook bypasses the script),
// and follows the test's commands.
const PROBE_JS = (control) => `(function () {
  'use strict';
  function report(kind, data) {
    return fetch('/page/report', { method: 'POST', body: JSON.stringify({ kind: kind, data: data }) });
  }
  function within(p, ms) {
    return Promise.race([p.then(function (v) { return { answered: 'value', value: v }; },
      function (e) { return { answered: 'error', error: String(e) }; }),
      new Promise(function (r) { setTimeout(function () { r({ answered: 'no answer' }); }, ms); })]);
  }
  async function raw() {
    const out = {};
    out.event = await within(window.__testInvoke('bridge_event', { kind: 'probe-raw', payload: { name: 'Khách\\ud800 lạ', tail: '\\udc00' } }), 30000);
    // A cycle survives the message but has no JSON text.
    const cyclic = { kind: 'probe-cycle' };
    cyclic.payload = cyclic;
    let bad;
    try { bad = window.__testInvoke('bridge_event', cyclic); } catch (e) { bad = Promise.reject(e); }
    out.unreadable = await within(bad, 30000);
    report('raw', out);
  }
  if (window.__testInvoke) setTimeout(raw, 200);
  (async function poll() {
    for (;;) {
      let cmd = '';
      try { cmd = await (await fetch('${control}/next')).text(); } catch (e) { /* server gone */ }
      if (cmd === 'go-foreign') location.href = '${control}/foreign';
      await new Promise(function (r) { setTimeout(r, 200); });
    }
  })();
})();`;

const chatPage = (cfg) => '<!doctype html><html><head><meta charset="utf-8"><title>Zalo</title></head><body>'
  + `<script>window.__FIXTURE = ${JSON.stringify(cfg).replace(/</g, "\\u003c")};</script>`
  + '<script src="/fixture.js"></script><script src="/probe.js"></script></body></html>';

// The foreign page tells the fixture server whether the bridge came with it.
const foreignPage = `<!doctype html><html><head><meta charset="utf-8"><title>Zalo - Lạ</title></head><body>
<div id="conversationList"></div><script>
  fetch('http://127.0.0.1:${PORT}/page/report', { method: 'POST', body: JSON.stringify({ kind: 'foreign',
    data: { href: location.href, bridge: typeof window.__za, testInvoke: typeof window.__testInvoke } }) });
</script></body></html>`;

function startControl() {
  const commands = [];
  const server = createServer((req, res) => {
    const cors = { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" };
    if (req.url === "/next") {
      res.writeHead(200, { ...cors, "Content-Type": "text/plain" });
      return res.end(commands.shift() ?? "");
    }
    if (req.url === "/foreign") {
      res.writeHead(200, { ...cors, "Content-Type": "text/html; charset=utf-8" });
      return res.end(foreignPage);
    }
    res.writeHead(404, cors);
    res.end();
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, FOREIGN_HOST, () => resolve({
      base: `http://${FOREIGN_HOST}:${server.address().port}`,
      send: (c) => commands.push(c),
      close: () => new Promise((r) => { server.close(() => r()); server.closeAllConnections?.(); }),
    }));
  });
}

const start = (root) =>
  startProgram(program, programEnv(root, PORT, {
    QUORVANE_LOG: "info,quorvane_lib::shell=debug,quorvane_lib::accounts=debug,quorvane_lib::bridge=debug",
    QUORVANE_TEST_PAGE_INVOKE: "1",
  }));

async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

test("lone surrogates in a page: status, inbox and contacts answer, the events arrive, names reach the core with U+FFFD",
  { skip, timeout: 300000 }, async () => {
    const root = mkdtempSync(join(tmpdir(), "qv-bridge-"));
    const cfg = chatConfig({}, {
      title: "Zalo - Cửa hàng \ud800",
      convs: [{ id: "2000000001", name: "An\ud800 Nguyễn" }, { id: "2000000007", name: "Bảo" }],
    });
    // Started inside the try: when one fails to start (its port taken), what
    // was started before it is closed and the run goes on.
    let control = null;
    let fx = null;
    let app = null;
    const invoke = async (cmd, args) => {
      const r = await fx.invoke(cmd, args, 60000);
      assert.equal(r.ok, true, `${cmd}: ${r.error}`);
      return r.data;
    };
    try {
      control = await startControl();
      fx = await startFixture(PORT, {
        pages: {
          "/zalo/": { type: "text/html; charset=utf-8", body: chatPage(cfg) },
          "/fixture.js": { type: "text/javascript; charset=utf-8", body: FIXTURE_JS },
          "/probe.js": { type: "text/javascript; charset=utf-8", body: PROBE_JS(control.base) },
        },
      });
      app = start(root);
      await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
      const acc = await invoke("add_account", { name: "Shop", kind: null });

      // The page's ready and status events were read: the account is logged
      // in under the title's name, its broken half replaced.
      const row = await until("the logged-in status from the page's events", async () => {
        const list = await invoke("list_accounts", {});
        const a = list.find((x) => x.id === acc.id);
        return a && a.status === "logged_in" && a;
      });
      assert.equal(row.zaloName, "Cửa hàng \ufffd");

      // The contact sync after the first login read the page's lists: the
      // name reaches the core with U+FFFD in place of the broken half.
      const stored = await until("the first contact sync", async () => {
        const list = await invoke("list_contacts", { accountId: acc.id });
        return list.find((c) => c.id === "2000000001");
      });
      assert.equal(stored.name, "An\ufffd Nguyễn");

      const st = await invoke("zalo_status", { accountId: acc.id });
      assert.equal(st.title, "Zalo - Cửa hàng \ufffd");
      assert.equal(st.loggedIn, true);

      const inbox = await invoke("zalo_call", { accountId: acc.id, method: "inbox", params: null, timeoutMs: 10000 });
      assert.deepEqual(inbox.map((i) => [i.id, i.name]), [["2000000001", "An\ufffd Nguyễn"], ["2000000007", "Bảo"]]);

      // Sent past the script: the shell reads the lone surrogates as U+FFFD
      // and answers; a message that cannot be read is answered with an error.
      const [raw] = await fx.waitReports((r) => r.kind === "raw");
      console.log(`probe: ${JSON.stringify(raw.data)}`);
      assert.equal(raw.data.event.answered, "value", JSON.stringify(raw.data));
      assert.equal(raw.data.unreadable.answered, "error", JSON.stringify(raw.data));
      assert.match(raw.data.unreadable.error, /^invalid message: /);
      assert.match(app.output(), /bridge event probe-raw from /);

      // A page of another origin gets no bridge and no channel hook.
      control.send("go-foreign");
      const [foreign] = await fx.waitReports((r) => r.kind === "foreign");
      assert.deepEqual(foreign.data, { href: `${control.base}/foreign`, bridge: "undefined", testInvoke: "undefined" });
    } catch (e) {
      if (app) console.log(tail(app.output()));
      throw e;
    } finally {
      await app?.stop();
      await fx?.close();
      await control?.close();
      await removeScratch(root);
    }
  });
