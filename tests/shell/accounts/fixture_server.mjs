// Loopback fixture server for the account-view GUI tests: the account start
// page, the test UI's command queue and the pages' reports.
import { createServer } from "node:http";

// pages: optional {path: {type, body}} served instead of the default account
// page (for "/zalo/") or besides it.
export function startFixture(port = 18765, { pages = {} } = {}) {
  const jobs = [];
  const waiting = []; // long polls of the test UI
  const results = new Map(); // id -> resolve
  const reports = [];
  const reportWaiters = [];
  let nextId = 1;

  const page = `<!doctype html><html><head><meta charset="utf-8"><title>Fixture Zalo</title></head>
<body style="margin:0;background:#e0148c;color:#fff;font:20px sans-serif"><div id="t">fixture account page</div>
<script>
(function () {
  function report(kind, data) {
    return fetch('/page/report', { method: 'POST', body: JSON.stringify({ kind: kind, data: data }) });
  }
  var had = { ls: localStorage.getItem('qv'), cookie: (document.cookie.match(/(?:^|; )qv=([^;]*)/) || [])[1] || null };
  if (!had.ls) {
    var v = Math.random().toString(36).slice(2);
    localStorage.setItem('qv', v);
    document.cookie = 'qv=' + v + '; max-age=31536000; path=/';
  }
  var now = { ls: localStorage.getItem('qv'), cookie: (document.cookie.match(/(?:^|; )qv=([^;]*)/) || [])[1] || null };
  report('storage', { had: had, now: now, bridge: !!window.__za });
  window.__fixtureAttack = async function () {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane_bridge;
    var out = {};
    try { await Promise.race([h.postMessage({ cmd: 'bridge_result', args: { id: 'forged-no-token', ok: true, data: 1 } }), new Promise(function (r) { setTimeout(r, 1500); })]); out.noToken = 'no answer'; } catch (e) { out.noToken = String(e); }
    try { await Promise.race([h.postMessage({ token: 'guess', cmd: 'bridge_result', args: { id: 'forged-bad-token', ok: true, data: 1 } }), new Promise(function (r) { setTimeout(r, 1500); })]); out.badToken = 'no answer'; } catch (e) { out.badToken = String(e); }
    if (window.__testInvoke) {
      try { out.acl = await window.__testInvoke('list_accounts', {}); } catch (e) { out.acl = String(e); }
      try { out.own = await window.__testInvoke('bridge_event', { kind: 'fixture-ping', payload: { x: 1 } }); } catch (e) { out.own = 'error: ' + String(e); }
    }
    report('attack', out);
  };
  if (window.__testInvoke) setTimeout(window.__fixtureAttack, 300);
})();
</script></body></html>`;

  // Hands a job to the test UI's next poll; resolves with its answer.
  function runJob(what, name, ms) {
    const id = nextId++;
    const job = { id, ...what };
    const p = new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error(`no answer to ${name}`)), ms);
      results.set(id, (r) => { clearTimeout(timer); res(r); });
    });
    const w = waiting.shift();
    if (w) w.send(job); else jobs.push(job);
    return p;
  }

  const server = createServer((req, res) => {
    const cors = { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" };
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "OPTIONS") { res.writeHead(204, { ...cors, "Access-Control-Allow-Methods": "GET,POST", "Access-Control-Allow-Headers": "*" }); return res.end(); }
      const url = new URL(req.url, "http://x");
      if (process.env.QV_FIXTURE_TRACE) console.log(`fixture ${Date.now() % 100000} ${req.method} ${url.pathname} ${body.slice(0, 80)}`);
      if (pages[url.pathname]) {
        res.writeHead(200, { ...cors, "Content-Type": pages[url.pathname].type });
        return res.end(pages[url.pathname].body);
      }
      if (url.pathname.startsWith("/zalo/") || url.pathname.startsWith("/facebook/") || url.pathname.startsWith("/m.facebook/")) {
        res.writeHead(200, { ...cors, "Content-Type": "text/html; charset=utf-8" });
        return res.end(page);
      }
      if (url.pathname === "/ui/next") {
        const send = (job) => { res.writeHead(200, { ...cors, "Content-Type": "application/json" }); res.end(JSON.stringify(job)); };
        if (jobs.length) return send(jobs.shift());
        const w = { send };
        waiting.push(w);
        // A poll whose page went away (the program stopped) takes no job.
        res.on("close", () => { const i = waiting.indexOf(w); if (i >= 0) waiting.splice(i, 1); });
        setTimeout(() => { const i = waiting.indexOf(w); if (i >= 0) { waiting.splice(i, 1); send(null); } }, 5000);
        return;
      }
      if (url.pathname === "/ui/result") {
        const r = JSON.parse(body);
        results.get(r.id)?.(r);
        results.delete(r.id);
        res.writeHead(200, cors);
        return res.end("ok");
      }
      if (url.pathname === "/page/report") {
        const r = JSON.parse(body);
        reports.push(r);
        for (const w of reportWaiters.splice(0)) w();
        res.writeHead(200, cors);
        return res.end("ok");
      }
      res.writeHead(404, cors);
      res.end("not found");
    });
  });

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () =>
      resolve({
        port: server.address().port, // the one given, or the one chosen for 0
        reports,
        // Runs a command through the test UI; resolves with {ok, data|error, ms}.
        invoke: (cmd, args = {}, ms = 30000) => runJob({ cmd, args }, cmd, ms),
        // Runs a script (a function body) in the test UI page; same answer.
        script: (script, ms = 30000) => runJob({ script }, 'script', ms),
        async waitReports(pred, n = 1, ms = 30000) {
          const end = Date.now() + ms;
          for (;;) {
            const got = reports.filter(pred);
            if (got.length >= n) return got;
            if (Date.now() > end) throw new Error(`timed out waiting for ${n} report(s); have ${JSON.stringify(reports)}`);
            await new Promise((r) => { reportWaiters.push(r); setTimeout(r, 200); });
          }
        },
        close: () => new Promise((r) => { for (const w of waiting.splice(0)) w.send(null); server.close(() => r()); server.closeAllConnections?.(); }),
      }),
    );
  });
}
