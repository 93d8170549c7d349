// Test UI for the account-view GUI tests: takes commands (or scripts) from
// the loopback fixture server, runs them through the real UI channel (or in
// this page) and posts the answers back.
const BASE = 'http://127.0.0.1:18765';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function post(path, body) {
  await fetch(BASE + path, { method: 'POST', body: JSON.stringify(body) });
}
async function loop() {
  for (;;) {
    let job = null;
    try {
      job = await (await fetch(BASE + '/ui/next')).json();
    } catch (e) {
      await sleep(200);
      continue;
    }
    if (!job || !(job.cmd || job.script)) continue;
    const t0 = performance.now();
    let out;
    try {
      // A script job runs in this page (navigation attempts and the like).
      const run = job.script ? () => new Function(job.script)() : () => window.__QUORVANE__.invoke(job.cmd, job.args || {});
      out = { ok: true, data: await run() };
    } catch (e) {
      out = { ok: false, error: String(e) };
    }
    out.ms = performance.now() - t0;
    try { await post('/ui/result', { id: job.id, ...out }); } catch (e) { /* server gone */ }
  }
}
loop();
