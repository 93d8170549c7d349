// Browser scenarios: the built UI served from ui/dist on 127.0.0.1, Debian's
// chromium driven by playwright-core, and a core behind the test transport
// (the in-memory fake, or the real core through quorvane-testhost).
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, normalize, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, '..', '..');
export const distDir = join(uiDir, 'dist');
export const outDir = join(uiDir, 'test-output');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

/** Serves ui/dist like the program does: exact paths, "/" is the page. */
export async function serveDist() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first');
  const server = createServer((req, res) => {
    let path = new URL(req.url, 'http://x').pathname;
    if (path === '/') path = '/index.html';
    const file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'quorvane-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
    viewport: { width: 1280, height: 800 },
    locale: 'vi-VN',
    timezoneId: 'UTC',
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the UI in a new page with `backend` ({invoke, native}) behind the
 *  test transport. Returns the page and an emit(event, payload) function. */
export async function openUi(context, url, backend) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const wrap = (fn) => async (...a) => {
    try {
      return { ok: true, data: (await fn(...a)) ?? null };
    } catch (e) {
      return { ok: false, error: e };
    }
  };
  await page.exposeFunction('__testInvoke', wrap((cmd, args) => backend.invoke(cmd, args)));
  await page.exposeFunction('__testNative', wrap((op, args) => backend.native(op, args)));
  await page.addInitScript(() => {
    const unwrap = (r) => (r.ok ? r.data : Promise.reject(r.error));
    window.__QUORVANE_TEST_BACKEND__ = {
      invoke: (cmd, args) => window.__testInvoke(cmd, args).then(unwrap),
      native: (op, args) => window.__testNative(op, args).then(unwrap),
    };
  });
  const emit = (event, payload) =>
    page.evaluate(([e, p]) => window.__QUORVANE_TEST_EMIT__(e, p ?? undefined), [event, payload ?? null]).catch(() => {});
  await page.goto(url);
  return { page, emit, errors };
}

export async function shot(page, name) {
  mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: join(outDir, `${name}.png`) });
}

/** Waits until `check()` is truthy (polling), or fails with `what`. The
 *  deadline only ends a scenario that failed: it is generous, so that a busy
 *  machine does not fail one that works. */
export async function until(check, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** Registers the hooks that serve ui/dist and start the browser around the
 *  scenarios of the enclosing suite; the returned object holds both once
 *  the suite runs. */
export function withBrowser(before, after) {
  const env = { server: null, browser: null };
  before(async () => {
    env.server = await serveDist();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
