// The built UI (ui/dist) in Debian's chromium over the real core of a
// seeded data folder: the page is served from 127.0.0.1 with the command
// channel over HTTP, avatars are answered locally, and the page carries the
// long-task record and the timing helpers of the benchmarks.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { launchBrowser } from '../tests/browser/harness.mjs';
import { avatarPng } from './avatar.mjs';
import { Host, uiDir } from './host.mjs';
import { AVATAR_HOST, ZALO_NAME } from './seed.mjs';

const distDir = join(uiDir, 'dist');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

/** The large answers last given to the page, by call, with their tags, as
 *  the program's channel keeps them (src/shell_gtk/ui_channel.cpp): a call
 *  that names the tag of an answer whose text comes again gets
 *  {"ok":true,"same":tag}. Takes the bytes of the host's reply line and
 *  gives those of the answer, which has no id. */
class LargeAnswers {
  static LARGE = 65536;
  static KEEP = 8;
  kept = []; // {key, tag, bytes}, most recent first
  last = 0;
  reply(msg, line) {
    const m = /^\{"id":\d+,"ok":true,"data":/.exec(line.subarray(0, 64).toString('latin1'));
    if (!m) return Buffer.from(line.toString('utf8').replace(/^\{"id":\d+,/, '{'));
    const data = line.subarray(m[0].length, line.length - 1);
    if (data.length < LargeAnswers.LARGE) return Buffer.concat([Buffer.from('{"ok":true,"data":'), data, Buffer.from('}')]);
    const key = `${msg.cmd}\n${JSON.stringify(msg.args)}`;
    const i = this.kept.findIndex((k) => k.key === key);
    let k = i >= 0 ? this.kept.splice(i, 1)[0] : null;
    if (k && !k.bytes.equals(data)) k = null;
    if (!k) k = { key, tag: String(++this.last), bytes: data };
    this.kept.unshift(k);
    this.kept.length = Math.min(this.kept.length, LargeAnswers.KEEP);
    if (typeof msg.have === 'string' && msg.have === k.tag) return Buffer.from(`{"ok":true,"same":"${k.tag}"}`);
    return Buffer.concat([Buffer.from(`{"ok":true,"tag":"${k.tag}","data":`), data, Buffer.from('}')]);
  }
}

/** ui/dist, and the command channel: POST /invoke and /native with
 *  {cmd|op, args}; the answer is the host's reply as LargeAnswers gives it. Every
 *  command's time in the core (request in to reply out) goes into `log`. */
export async function serve(host, log) {
  const large = new LargeAnswers();
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', async () => {
        const msg = JSON.parse(body);
        let line;
        if (path === '/invoke') {
          const t = performance.now();
          line = large.reply(msg, await host.rawBytes(msg.cmd, msg.args));
          log.push({ cmd: msg.cmd, start: t, end: performance.now() });
        } else line = JSON.stringify({ ok: true, data: msg.op === 'app_version' ? 'bench' : null });
        res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' }).end(line);
      });
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir) || !existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

/** Installed in the page before the bundle: the transport over HTTP, the
 *  long-task record and the timing helpers. */
export function pageSetup() {
  // the answer as one text parsed once, as the program's channel gives it
  const utf8 = new TextDecoder();
  const post = (path, body) =>
    fetch(path, { method: 'POST', body: JSON.stringify(body) })
      .then((r) => r.arrayBuffer())
      .then((b) => JSON.parse(utf8.decode(b)))
      .then((m) => (m.ok ? m : Promise.reject(m.error)));
  // As the program's channel does: the tag of a large answer held goes with
  // the next same call, and "same" keeps the rows held.
  const KEEP = 8;
  const answers = new Map();
  const invoke = (cmd, args) => {
    const key = `${cmd}\n${JSON.stringify(args)}`;
    const seen = answers.get(key);
    return post('/invoke', { cmd, args, ...(seen ? { have: seen.tag } : {}) }).then((m) => {
      answers.delete(key);
      if (seen && m.same === seen.tag) {
        answers.set(key, seen);
        return seen.data;
      }
      if (typeof m.tag === 'string') {
        answers.set(key, { tag: m.tag, data: m.data });
        if (answers.size > KEEP) answers.delete(answers.keys().next().value);
      }
      return m.data;
    });
  };
  window.__QUORVANE_TEST_BACKEND__ = {
    invoke,
    native: (op, args) => post('/native', { op, args }).then((m) => m.data),
  };
  const longtasks = [];
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) longtasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });

  const afterPaint = () =>
    new Promise((res) =>
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => res(performance.now());
        ch.port2.postMessage(null);
      }),
    );
  // The first painted frame at which check() holds.
  const paintedWhen = (check) =>
    new Promise((res) => {
      const frame = () =>
        requestAnimationFrame(() => {
          if (!check()) return frame();
          const ch = new MessageChannel();
          ch.port1.onmessage = () => res(performance.now());
          ch.port2.postMessage(null);
        });
      frame();
    });
  window.__bench = {
    longtasks,
    armed: null,
    /** Times the next `type` event until the frame that shows check() true
     *  (the next frame when there is no check). */
    arm(type, checkSrc) {
      const check = checkSrc ? new Function(`return (${checkSrc});`) : null;
      this.armed = new Promise((res) =>
        addEventListener(
          type,
          (e) => {
            const t0 = e.timeStamp;
            (check ? paintedWhen(check) : afterPaint()).then((t1) => res({ t0, ms: t1 - t0 }));
          },
          { capture: true, once: true },
        ),
      );
    },
    // an idle period, or at most a second: headless Chromium at times gives
    // a quiet page no idle period for as long as it runs, and each action is
    // timed from its own input event anyway
    idle: () => new Promise((r) => requestIdleCallback(() => r(), { timeout: 1000 })),
  };
}

/** How long any one wait of the benchmarks lasts before it ends the run: a
 *  result that takes longer is a failure, not a figure. */
export const WAIT_MS = 60_000;

/** The promise, or a failure naming `what` once `ms` have passed. */
export function deadline(promise, what, ms = WAIT_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Runs one step; a failure (a wait that passed its deadline among them)
 *  ends the run with the step's name. */
export async function step(what, fn) {
  try {
    return await fn();
  } catch (e) {
    throw new Error(`${what}: ${e?.message ?? e}`);
  }
}

/** The machine's load, beside the figures: other work slows them down. */
export const loadNote = () => `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`;

export const tab = (page, name) => page.locator('.tabs .tab', { hasText: name });

/** The UI of the shop in `dataDir` in a new page of `viewport`, the Zalo
 *  account's tabs unlocked. */
export async function openShop(dataDir, viewport) {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first');
  const host = new Host(dataDir);
  const coreLog = [];
  const server = await serve(host, coreLog);
  const browser = await launchBrowser();
  const close = async () => {
    await browser.close();
    await server.close();
    await host.stop();
  };
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize(viewport);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(pageSetup);
    await page.route(`${AVATAR_HOST}**`, (route) => route.fulfill({ body: avatarPng(route.request().url()), contentType: 'image/png' }));
    host.onEvent = (e, p) =>
      page.evaluate(([e, p]) => window.__QUORVANE_TEST_EMIT__?.(e, p ?? undefined), [e, p ?? null]).catch(() => {});
    await step('loading the page', () => page.goto(server.url, { timeout: WAIT_MS }));
    await step('the account list', () => page.locator('.acct-item', { hasText: ZALO_NAME }).waitFor({ timeout: WAIT_MS }));
    await step("the Zalo account's tabs unlocked", () =>
      page.waitForFunction(() => !document.querySelector('.tabs .tab[disabled]'), null, { timeout: WAIT_MS }),
    );
    return { page, coreLog, errors, close };
  } catch (e) {
    await close();
    throw e;
  }
}
