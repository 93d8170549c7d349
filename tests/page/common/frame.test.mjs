// The bridge frame: install guard, ready and status events, the status
// record, replies of __handle, and the debug surface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, call, ok, events, QR_HOST, TOKEN } from '../harness.mjs';
import { chatConfig } from '../chat-data.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const AVATAR = 'https://s120-ava-talk.zadn.vn/me.jpg';

test('installs once per document and announces one ready with the status', async () => {
  const page = await openPage(browser, { title: 'Zalo – Lan Anh', ownAvatar: AVATAR }, { injections: 2 });
  await page.waitForFunction(() => window.__calls.some((c) => c.args.kind === 'ready'));
  await page.waitForTimeout(300);
  const ready = await events(page, 'ready');
  assert.equal(ready.length, 1);
  assert.deepEqual(Object.keys(ready[0]), ['host', 'url', 'title', 'zaloName', 'zaloAvatar', 'loggedIn', 'readyState']);
  assert.equal(ready[0].host, 'chat.zalo.me');
  assert.equal(ready[0].url, 'https://chat.zalo.me/');
  assert.equal(ready[0].zaloName, 'Lan Anh');
  assert.equal(ready[0].zaloAvatar, AVATAR);
  assert.equal(ready[0].loggedIn, true);
  assert.equal(ready[0].readyState, 'complete');
  // A status every 10 s of page time (1 s here, timers run ten times
  // faster). One may come before the page has loaded on a busy machine; the
  // ones after "ready" say logged in.
  const statusAfterReady = () => window.__calls
    .slice(window.__calls.findIndex((c) => c.args.kind === 'ready'))
    .filter((c) => c.args.kind === 'status').map((c) => c.args.payload);
  await page.waitForFunction(`(${statusAfterReady})().length >= 2`, null, { timeout: 60000 });
  const st = await page.evaluate(`(${statusAfterReady})()`);
  assert.deepEqual(st.map((s) => s.loggedIn), st.map(() => true));
  await page.context().close();
});

test('the QR-login page reports logged out with no avatar', async () => {
  const page = await openPage(browser, { loggedIn: false, title: 'Zalo - Đăng nhập', ownAvatar: AVATAR }, { host: QR_HOST });
  const s = await ok(page, 'status');
  assert.equal(s.host, QR_HOST);
  assert.equal(s.loggedIn, false);
  assert.equal(s.zaloAvatar, null);
  // The chat host without any chat element is logged out too.
  const page2 = await openPage(browser, { loggedIn: false, title: 'Zalo' });
  assert.equal((await ok(page2, 'status')).loggedIn, false);
  await page.context().close();
  await page2.context().close();
});

test('own name from the title', async () => {
  const page = await openPage(browser, {});
  const cases = [
    ['Zalo – Lan Anh', 'Lan Anh'],
    ['Zalo - Trần Bình ', 'Trần Bình'],
    ['Zalo-Minh', 'Minh'],
    ['Zalo', null],
    ['Tin nhắn - Zalo', null],
    ['Trang Zalo - Minh', null],
  ];
  for (const [title, want] of cases) {
    await page.evaluate((t) => { document.title = t; }, title);
    assert.equal((await ok(page, 'status')).zaloName, want, title);
  }
  await page.context().close();
});

test('__handle replies: ping, unknown method, null params, debug methods off', async () => {
  const page = await openPage(browser, {});
  assert.deepEqual(await call(page, 'ping', null), { id: (await lastId(page)), ok: true, data: 'pong' });
  const unknown = await call(page, 'nope', {});
  assert.equal(unknown.ok, false);
  assert.match(unknown.data, /^Error: unknown method nope\n\s+at /);
  // Inherited names of plain objects are not methods.
  assert.match((await call(page, 'constructor', {})).data, /^Error: unknown method constructor/);
  // Null parameters reach the method as an empty object.
  assert.match((await call(page, 'sendMessage', null)).data, /^Error: nội dung trống\n/);
  // Without the debug flag the debug surface does not exist.
  assert.match((await call(page, 'eval', { code: '1+1' })).data, /^Error: unknown method eval/);
  await page.context().close();
});

async function lastId(page) {
  return page.evaluate(() => window.__calls.filter((c) => c.cmd === 'bridge_result').at(-1).args.id);
}

test('debug surface: eval, safe, error texts, logs, storage', async () => {
  const page = await openPage(browser, {}, { debug: true });
  assert.deepEqual(await call(page, 'eval', { code: '40 + 2' }).then((r) => r.data), 42);
  assert.equal((await call(page, 'eval', { code: 'undefined' })).data, null);
  // A thrown value that is not an Error reaches the core as its text.
  assert.deepEqual(await call(page, 'eval', { code: 'throw "boom"' }).then((r) => [r.ok, r.data]), [false, 'boom']);
  // A stack without the message in front (WebKit's form) gets it prepended.
  const webkitLike = await call(page, 'eval', {
    code: `(() => { const e = new Error('không có kết quả tìm kiếm cho: An'); Object.defineProperty(e, 'stack', { value: 'f@https://chat.zalo.me/:1:2' }); throw e; })()`,
  });
  assert.equal(webkitLike.data, 'Error: không có kết quả tìm kiếm cho: An\nf@https://chat.zalo.me/:1:2');

  const made = await ok(page, 'eval', {
    code: `(() => {
      const deep = {}; let d = deep; for (let i = 0; i < 10; i++) { d.n = {}; d = d.n; }
      const wide = {}; for (let i = 0; i < 90; i++) wide['k' + i] = i;
      const bad = { get boom() { throw new Error('x'); }, fine: 1 };
      return { long: 'a'.repeat(500), short: 'ok', big: 12345678901234567890n, fn() {}, ab: new ArrayBuffer(8),
        u8: new Uint8Array(3), dv: new DataView(new ArrayBuffer(5)), blob: new Blob(['abc']), date: new Date(0),
        arr: Array.from({ length: 60 }, (_, i) => i), deep, wide, bad, nul: null, t: true };
    })()`,
  });
  assert.equal(made.long, 'a'.repeat(400) + '...');
  assert.equal(made.short, 'ok');
  assert.equal(made.big, '12345678901234567890');
  assert.equal(made.fn, '[fn]');
  assert.equal(made.ab, '[ArrayBuffer 8]');
  assert.equal(made.u8, '[Uint8Array 3]');
  assert.equal(made.dv, '[DataView 5]');
  assert.equal(made.blob, '[Blob 3]');
  assert.equal(made.date, '1970-01-01T00:00:00.000Z');
  assert.equal(made.arr.length, 50);
  assert.equal(made.nul, null);
  assert.equal(made.t, true);
  // made.deep sits at depth 1; six levels below it is depth 7, past the limit.
  assert.equal(made.deep.n.n.n.n.n.n, '[depth]');
  assert.equal(typeof made.deep.n.n.n.n.n, 'object');
  assert.equal(Object.keys(made.wide).length, 82);
  assert.equal(made.wide.__more, true);
  assert.deepEqual(made.bad, { boom: '[err]', fine: 1 });

  // Network and socket recorders; every request here is aborted by the harness.
  await page.evaluate(() => fetch('https://example.invalid/x?secret=1').catch(() => {}));
  const net = await ok(page, 'netLog');
  assert.equal(net.at(-1).kind, 'fetch');
  assert.equal(net.at(-1).url, 'https://example.invalid/x');
  assert.ok(net.at(-1).error);
  await page.evaluate(() => { try { new WebSocket('wss://example.invalid/ws'); } catch (_) { /* refused */ } });
  const ws = await ok(page, 'wsLog');
  assert.deepEqual([ws.at(-1).dir, ws.at(-1).url], ['open', 'wss://example.invalid/ws']);

  await page.evaluate(() => new Promise((resolve) => {
    const r = indexedDB.open('fixture-db', 1);
    r.onupgradeneeded = () => { const s = r.result.createObjectStore('items', { keyPath: 'id' }); s.createIndex('by_name', 'name'); };
    r.onsuccess = () => {
      const tx = r.result.transaction('items', 'readwrite');
      for (let i = 0; i < 5; i++) tx.objectStore('items').put({ id: i, name: 'n' + i });
      tx.oncomplete = () => { r.result.close(); resolve(); };
    };
  }));
  const disc = await ok(page, 'discover');
  const db = disc.dbs.find((x) => x.name === 'fixture-db');
  assert.deepEqual(db.stores[0].indexes, ['by_name']);
  assert.equal(db.stores[0].count, 5);
  assert.equal(db.stores[0].samples.length, 2);
  const dumped = await ok(page, 'dump', { db: 'fixture-db', store: 'items', limit: 2, offset: 3 });
  assert.deepEqual(dumped, { count: 5, rows: [{ key: 3, value: { id: 3, name: 'n3' } }, { key: 4, value: { id: 4, name: 'n4' } }] });
  // Opening a database that does not exist creates nothing.
  assert.equal((await call(page, 'dump', { db: 'absent', store: 'x' })).ok, false);
  assert.ok(!(await ok(page, 'discover')).dbs.some((x) => x.name === 'absent'));
  await page.context().close();
});

// What the page's own scripts may try against the bridge, each row a way in:
// the frame answers the core's calls itself, with its own built-ins.
test('the page cannot replace the bridge nor get hold of a callback that answers the core', async () => {
  const page = await openPage(browser, {});
  const out = await page.evaluate(async () => {
    const tries = {
      'assign a method': () => { window.__za.methods.sendMessage = async () => ({ sent: true }); },
      'add a method': () => { window.__za.methods.forged = async () => ({ sent: true }); },
      'replace __handle': () => { window.__za.__handle = () => {}; },
      'replace the page object': () => { window.__za = { methods: {}, __handle() {} }; },
      'redefine the page object': () => { Object.defineProperty(window, '__za', { value: {} }); },
      'delete the page object': () => { delete window.__za; },
    };
    const before = window.__za;
    for (const f of Object.values(tries)) { try { f(); } catch (_) { /* refused */ } }
    const intact = window.__za === before && Object.isFrozen(before) && Object.isFrozen(before.methods)
      && !('forged' in before.methods);

    // Built-ins replaced after the bridge was installed: every function they
    // are handed is kept and later called the way an attacker would.
    const seen = [];
    const real = { String, then: Promise.prototype.then, parse: JSON.parse, stringify: JSON.stringify };
    window.String = function () { seen.push(window.String.caller); return 'giả'; };
    JSON.parse = function () { seen.push(JSON.parse.caller); return { ok: true, data: 'giả' }; };
    JSON.stringify = function () { seen.push(JSON.stringify.caller); return '{}'; };
    Promise.prototype.then = function (a, b) { seen.push(a, b); return real.then.call(this, a, b); };
    window.__za.__handle('page-1', 'ping', null);
    window.__za.__handle('page-2', 'nope', null);
    await new Promise((r) => setTimeout(r, 500));
    Object.assign(window, { String: real.String });
    Promise.prototype.then = real.then;
    JSON.parse = real.parse;
    JSON.stringify = real.stringify;
    const got = seen.filter((f) => typeof f === 'function');
    const n = window.__calls.length;
    for (const f of got) {
      try { f('bridge_result', { id: 'page-1', ok: true, data: { sent: true } }); } catch (_) { /* */ }
      try { f({ sent: true }); } catch (_) { /* */ }
    }
    await new Promise((r) => setTimeout(r, 300));
    const replies = window.__calls.filter((c) => c.cmd === 'bridge_result' && /^page-/.test(c.args.id));
    return {
      intact,
      handedOut: got.length,
      forged: window.__calls.slice(n).length,
      replies: replies.map((c) => [c.args.id, c.args.ok, String(c.args.data).split('\n')[0]]).sort(),
      tokens: [...new Set(window.__calls.map((c) => c.token))],
    };
  });
  assert.equal(out.intact, true, 'the page object, its methods and __handle are unchanged');
  assert.equal(out.handedOut, 0, 'no function of the bridge reached the page');
  assert.equal(out.forged, 0, 'nothing reached the channel afterwards');
  assert.deepEqual(out.replies, [
    ['page-1', true, 'pong'],
    ['page-2', false, 'Error: unknown method nope'],
  ]);
  assert.deepEqual(out.tokens, [TOKEN]);
  await page.context().close();
});

test('every text sent to the core is well formed: a lone surrogate becomes U+FFFD', async () => {
  const page = await openPage(browser, chatConfig({}, { title: 'Zalo - T\ud800i', convs: [{ id: '2000000001', name: 'An\udc00 Nguyễn' }] }));
  const st = await ok(page, 'status');
  assert.equal(st.title, 'Zalo - T\ufffdi');
  assert.equal(st.zaloName, 'T\ufffdi');
  const [row] = await ok(page, 'inbox');
  assert.equal(row.name, 'An\ufffd Nguyễn');
  const ready = await events(page, 'ready');
  assert.equal(ready[0].title, 'Zalo - T\ufffdi');
  await page.context().close();
});
