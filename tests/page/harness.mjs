// Page-test harness: Debian's chromium driven by playwright-core, the fake
// chat page of fixtures/, the bridge script injected as the shell does (inside
// the channel wrapper), and a stub of the shell's message handler that records
// every call.
//
// Nothing leaves the machine: every request is answered from the fixtures or
// aborted, and host resolution is switched off.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { assemble } from '../../tools/assemble_scripts.mjs';

// A page script as the build assembles and embeds it, from its list.
export const pageScript = (name) => assemble(fileURLToPath(new URL(`../../scripts/${name}.list`, import.meta.url)));
export const BRIDGE = pageScript('zalo_bridge');
const CHANNEL = readFileSync(new URL('../../scripts/bridge_channel.js', import.meta.url), 'utf8');
export const TOKEN = 'token-of-the-view';

// The text the shell injects into an account view: the page scripts inside
// the channel wrapper, with the view's token.
export const shellScript = (init) => CHANNEL
  .replace('/*@token@*/null', () => JSON.stringify(TOKEN))
  .replace('/*@page-scripts@*/', () => init);

// Stands in for the shell's message handler of account views: records every
// message (with the token it carried) and answers success. `window.__calls`
// holds the messages as the core would read them: WebKit hands the shell a
// structured clone of the message, which the shell writes as JSON in its own
// context, so the clone's own data is all that counts (no `toJSON`, setter or
// getter of the page's prototypes). The stub does its own work with
// built-ins taken at injection, so a page that later puts accessors on
// Object.prototype or Array.prototype cannot change what it records.
// `window.__onCall`, when a test sets it, sees each recorded call.
function channelStub() {
  const clone = structuredClone;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const define = Object.defineProperty;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const hasOwn = Object.prototype.hasOwnProperty;
  const apply = Reflect.apply;
  const NativePromise = Promise;
  const resolve = Promise.resolve;
  const own = (o, k) => (apply(hasOwn, o, [k]) ? o[k] : undefined);
  function json(v) {
    if (v === null || typeof v !== 'object') return typeof v === 'function' || typeof v === 'symbol' ? undefined : stringify(v);
    let out = '';
    if (isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const t = json(own(v, i));
        out += (i ? ',' : '') + (t === undefined ? 'null' : t);
      }
      return '[' + out + ']';
    }
    const keys = keysOf(v);
    for (let i = 0; i < keys.length; i++) {
      const t = json(own(v, keys[i]));
      if (t !== undefined) out += (out ? ',' : '') + stringify(keys[i]) + ':' + t;
    }
    return '{' + out + '}';
  }
  const calls = [];
  define(window, '__calls', { __proto__: null, value: calls, writable: true, configurable: true });
  window.webkit = {
    messageHandlers: {
      quorvane_bridge: {
        postMessage(msg) {
          const m = clone(msg);
          const text = json(own(m, 'args'));
          const c = { cmd: own(m, 'cmd'), args: text === undefined ? undefined : parse(text), token: own(m, 'token') };
          define(calls, calls.length, { __proto__: null, value: c, writable: true, enumerable: true, configurable: true });
          if (typeof window.__onCall === 'function') window.__onCall(c);
          return apply(resolve, NativePromise, ['{"ok":true,"data":null}']);
        },
      },
    },
  };
}
export const CHANNEL_STUB = `(${channelStub})();`;
const fixtureJs = (name) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const fixtureHtml = (cfg) => '<!doctype html><html><head><meta charset="utf-8"><title>Zalo</title></head><body>'
  + `<script>window.__FIXTURE = ${JSON.stringify(cfg).replace(/</g, '\\u003c')};</script>`
  + '<script src="/fixture.js"></script></body></html>';

export const CHAT_HOST = 'chat.zalo.me';
export const QR_HOST = 'id.zalo.me';

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
      '--host-resolver-rules=MAP * ~NOTFOUND'],
  });
}

// Opens the fake page with the bridge injected.
//   cfg: fixture configuration (window.__FIXTURE)
//   debug: the debug flag the shell prepends
//   scale: page timers run this many times faster (1 for timing tests)
//   injections: how many times the init script is registered
//   fixture: the fake page's script in fixtures/
//   after: scripts of the page run at document start, after the bridge
export async function openPage(browser, cfg = {}, { debug = false, scale = 10, host = CHAT_HOST, injections = 1, fixture = 'zalo-fixture.js', after = [] } = {}) {
  const FIXTURE_JS = fixtureJs(fixture);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const holder = { cfg };
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.protocol === 'https:' && (u.host === CHAT_HOST || u.host === QR_HOST)) {
      if (u.pathname === '/') return route.fulfill({ contentType: 'text/html; charset=utf-8', body: fixtureHtml(holder.cfg) });
      if (u.pathname === '/fixture.js') return route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: FIXTURE_JS });
    }
    return route.abort();
  });
  await context.addInitScript({ content: CHANNEL_STUB });
  await context.addInitScript(({ scale }) => {
    if (scale !== 1) {
      const st = window.setTimeout.bind(window);
      const si = window.setInterval.bind(window);
      window.setTimeout = (fn, ms, ...a) => st(fn, (Number(ms) || 0) / scale, ...a);
      window.setInterval = (fn, ms, ...a) => si(fn, (Number(ms) || 0) / scale, ...a);
    }
  }, { scale });
  const init = shellScript(`window.__ZA_DEBUG = ${debug ? 'true' : 'false'};\n${BRIDGE}`);
  for (let i = 0; i < injections; i++) await context.addInitScript({ content: init });
  for (const content of after) await context.addInitScript({ content });
  const page = await context.newPage();
  page.__fixture = holder;
  await page.goto(`https://${host}/`);
  return page;
}

// Pauses the page's timers and clock: from now on they run only when the
// test moves the clock on (`page.clock.runFor(ms)`), however long the machine
// takes between two steps of the test. For pages opened with `scale: 1`.
export async function pauseClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
}

// Loads a fresh document of the fake page, with another configuration, in
// the same tab (opening a tab costs more than a navigation).
export async function reopen(page, cfg) {
  page.__fixture.cfg = cfg;
  await page.goto(page.url());
}

let seq = 0;

// Calls a page method through __handle and answers its bridge_result args.
export async function call(page, method, params, timeout = 90000) {
  const id = `req-${process.pid}-${++seq}`;
  await page.evaluate(([id, m, p]) => window.__za.__handle(id, m, p), [id, method, params]);
  const handle = await page.waitForFunction((id) => {
    const c = window.__calls.find((x) => x.cmd === 'bridge_result' && x.args.id === id);
    return c ? c.args : null;
  }, id, { timeout, polling: 50 });
  return handle.jsonValue();
}

// Calls a page method that must succeed and answers its data.
export async function ok(page, method, params) {
  const r = await call(page, method, params);
  if (!r.ok) throw new Error(`${method} failed: ${r.data}`);
  return r.data;
}

export const events = (page, kind) => page.evaluate((k) => window.__calls
  .filter((c) => c.cmd === 'bridge_event' && c.args.kind === k).map((c) => c.args.payload), kind);

export const sent = (page) => page.evaluate(() => window.__sent);

// A tiny PNG (1×1) and BMP (2×1) for the image paths.
export const PNG_B64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
export const BMP_B64 = Buffer.from([
  0x42, 0x4d, 0x3e, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0x18, 0,
  0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0xff, 0xff, 0, 0, 0, 0,
]).toString('base64');
