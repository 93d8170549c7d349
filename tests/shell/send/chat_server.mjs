// Loopback server for the desktop send tests: serves the fixture chat page of
// the page tests as the account's start page (/zalo/) and collects what the
// page reports back (the images it was given, the messages it sent).
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';

const FIXTURE_JS = readFileSync(new URL('../../page/fixtures/zalo-fixture.js', import.meta.url), 'utf8');
const REPORTER_JS = readFileSync(new URL('./reporter.js', import.meta.url), 'utf8');

const page = (cfg, extra) => '<!doctype html><html><head><meta charset="utf-8"><title>Zalo</title></head>'
  + '<body style="background:#f4f6fb">'
  + `<script>window.__FIXTURE = ${JSON.stringify(cfg).replace(/</g, '\\u003c')};</script>`
  + '<script src="/fixture.js"></script><script src="/reporter.js"></script>'
  + (extra ? '<script src="/extra.js"></script>' : '') + '</body></html>';

// cfg: the fixture configuration (window.__FIXTURE).
// holdSends: the sends from this number on (1-based) wait at the page, which
//   has already told the server it is sending, until stopHolding() drops them
//   (the page's send then fails without sending).
// extraScript: a script of the page run after the reporter (its text).
// port: where to listen (0: a free loopback port the system picks).
export function startChatServer({ cfg, holdSends = 0, extraScript = null, port = 0 } = {}) {
  const reports = [];
  const waiters = [];
  const held = [];
  let sending = 0;
  let releasedAll = false;

  const record = (r) => {
    reports.push(r);
    for (const w of waiters.splice(0)) w();
  };

  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const reply = (code, type, text) => { res.writeHead(code, { 'Content-Type': type, 'Cache-Control': 'no-store' }); res.end(text); };
      if (url.pathname === '/zalo/') return reply(200, 'text/html; charset=utf-8', page(cfg, extraScript));
      if (url.pathname === '/fixture.js') return reply(200, 'text/javascript; charset=utf-8', FIXTURE_JS);
      if (url.pathname === '/reporter.js') return reply(200, 'text/javascript; charset=utf-8', REPORTER_JS);
      if (url.pathname === '/extra.js' && extraScript) return reply(200, 'text/javascript; charset=utf-8', extraScript);
      if (url.pathname === '/page/report' && req.method === 'POST') {
        const r = JSON.parse(body);
        record(r);
        if (r.kind === 'sending') {
          sending++;
          if (holdSends && sending >= holdSends && !releasedAll) {
            held.push(res);
            return;
          }
        }
        return reply(200, 'text/plain', 'ok');
      }
      return reply(404, 'text/plain', 'not found');
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      port: server.address().port,
      reports,
      of: (kind) => reports.filter((r) => r.kind === kind).map((r) => r.data),
      async waitFor(pred, what, ms = 90000) {
        const end = Date.now() + ms;
        for (;;) {
          const v = pred();
          if (v) return v;
          if (Date.now() > end) throw new Error(`timed out waiting for ${what}; reports: ${JSON.stringify(reports).slice(0, 4000)}`);
          await new Promise((r) => { waiters.push(r); setTimeout(r, 250); });
        }
      },
      stopHolding() {
        releasedAll = true;
        for (const res of held.splice(0)) res.destroy();
      },
      close: () => new Promise((r) => {
        releasedAll = true;
        for (const res of held.splice(0)) res.destroy();
        server.close(() => r());
        server.closeAllConnections?.();
      }),
    }));
  });
}
