// Page-test harness for the Facebook bridge: the fixture pages of each test
// served at Facebook's desktop host, the login cookie set, the bridge
// injected as the shell does, and the recording channel stub. Timers and
// Date.now run `scale` times faster so the script's waits stay short.

import { shellScript, CHANNEL_STUB, pageScript } from './harness.mjs';

export { launch, call, ok, events } from './harness.mjs';

export const FB_BRIDGE = pageScript('facebook_bridge');
export const FB_HOST = 'www.facebook.com';
export const ORIGIN = `https://${FB_HOST}`;

const doc = (body, title = 'Facebook') => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

// pages: path -> body markup ("*" for every other path); after: scripts of
// the page run at document start, after the bridge.
export async function openFb(browser, pages, { path = '/', cookie = '100001', scale = 10, after = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const holder = { pages };
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.protocol === 'https:' && u.host === FB_HOST) {
      const body = holder.pages[u.pathname] ?? holder.pages['*'];
      if (body !== undefined) return route.fulfill({ contentType: 'text/html; charset=utf-8', body: doc(body) });
    }
    return route.abort();
  });
  if (cookie) {
    await context.addCookies([{ name: 'c_user', value: cookie, domain: '.facebook.com', path: '/', secure: true }]);
  }
  await context.addInitScript({ content: CHANNEL_STUB });
  await context.addInitScript(({ scale }) => {
    if (scale !== 1) {
      const st = window.setTimeout.bind(window);
      const si = window.setInterval.bind(window);
      window.setTimeout = (fn, ms, ...a) => st(fn, (Number(ms) || 0) / scale, ...a);
      window.setInterval = (fn, ms, ...a) => si(fn, (Number(ms) || 0) / scale, ...a);
      const realNow = Date.now.bind(Date);
      const t0 = realNow();
      Date.now = () => t0 + (realNow() - t0) * scale;
    }
  }, { scale });
  await context.addInitScript({ content: shellScript(`window.__ZA_DEBUG = false;\n${FB_BRIDGE}`) });
  for (const content of after) await context.addInitScript({ content });
  const page = await context.newPage();
  page.__holder = holder;
  await page.goto(ORIGIN + path);
  return page;
}

// Loads another path (or the same one again) in the same tab.
export async function go(page, path, pages) {
  if (pages) page.__holder.pages = pages;
  await page.goto(ORIGIN + path);
}
