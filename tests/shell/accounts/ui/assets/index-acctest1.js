// Test UI for the account-view GUI tests: takes commands from the loopback
// fixture server, runs them through the real UI channel and posts the
// answers back.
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
    if (!job || !job.cmd) continue;
    const t0 = performance.now();
    let out;
    try {
      out = { ok: true, data: await window.__QUORVANE__.invoke(job.cmd, job.args || {}) };
    } catch (e) {
      out = { ok: false, error: String(e) };
    }
    out.ms = performance.now() - t0;
    try { await post('/ui/result', { id: job.id, ...out }); } catch (e) { /* server gone */ }
  }
}
loop();
