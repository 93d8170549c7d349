// Facebook bridge frame: call handling, events, status and identity,
// navigation, the identity menu and the busy overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, call, ok, events, openFb, go, ORIGIN } from '../fb-harness.mjs';
import { pauseClock } from '../harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const STATUS_KEYS = ['host', 'url', 'path', 'title', 'readyState', 'variant', 'userAgent', 'clientHints', 'loggedIn',
  'loginPage', 'checkpoint', 'unsupported', 'blocked', 'fbName', 'fbAvatar', 'fbProfileUrl', 'fbProfileId',
  'fbProfileKind', 'zaloName', 'zaloAvatar'];

const userScript = (o) => `<script type="application/json">{"require":[["X",[],{}],["CurrentUserInitialData",[],${JSON.stringify(o)},270]]}</script>`;

test('frame: ready event, unknown methods, thrown values and the no-op hooks', async () => {
  const page = await openFb(browser, { '*': '<div role="main">x</div>' });
  try {
    const ready = await events(page, 'ready');
    assert.equal(ready.length, 1);
    assert.deepEqual(Object.keys(ready[0]), STATUS_KEYS);
    assert.equal(await ok(page, 'ping'), 'pong');
    assert.equal(await ok(page, 'cancelTask'), true);
    const unknown = await call(page, 'nope', null);
    assert.equal(unknown.ok, false);
    assert.equal(unknown.data, 'unknown method nope');
    // A method that throws a value without a message: a parameter whose
    // reading throws a bare string.
    await page.evaluate(() => window.__za.__handle('raw-throw', 'html', { get selector() { throw 'chuỗi thô'; } }));
    const raw = await page.waitForFunction(() => window.__calls.find((c) => c.cmd === 'bridge_result' && c.args.id === 'raw-throw')?.args);
    assert.deepEqual(await raw.jsonValue(), { id: 'raw-throw', ok: false, data: 'chuỗi thô' });
    assert.equal((await call(page, 'html', { selector: '#none' })).data, 'không thấy #none');
    assert.equal(await ok(page, 'html', { selector: '[role=main]' }), '<div role="main">x</div>');
    // The page's scripts can neither replace nor change the page object, and
    // replaced built-ins hand them no function of the bridge.
    const page2 = await page.evaluate(async () => {
      const before = window.__za;
      for (const f of [() => { window.__za.methods.createPost = async () => ({ posted: true }); },
        () => { window.__za.methods.forged = async () => 1; }, () => { window.__za.__handle = () => {}; },
        () => { window.__za = {}; }, () => { Object.defineProperty(window, '__za', { value: {} }); }]) {
        try { f(); } catch (_) { /* refused */ }
      }
      const seen = [];
      const real = { String, then: Promise.prototype.then };
      window.String = function () { seen.push(window.String.caller); return 'giả'; };
      Promise.prototype.then = function (a, b) { seen.push(a, b); return real.then.call(this, a, b); };
      window.__za.__handle('fb-1', 'nope', null);
      await new Promise((r) => setTimeout(r, 300));
      window.String = real.String;
      Promise.prototype.then = real.then;
      const reply = window.__calls.find((c) => c.cmd === 'bridge_result' && c.args.id === 'fb-1');
      return { intact: window.__za === before && Object.isFrozen(before.methods) && !('forged' in before.methods),
        handedOut: seen.filter((f) => typeof f === 'function').length, reply: reply && reply.args.data };
    });
    assert.deepEqual(page2, { intact: true, handedOut: 0, reply: 'unknown method nope' });
    const hooks = await page.evaluate(() => ['setQuickReplies', 'setThreadInfo', 'refreshThread', 'toast', 'setBusy']
      .map((k) => typeof window.__za[k]));
    assert.deepEqual(hooks, ['function', 'function', 'function', 'function', 'function']);
    await page.waitForFunction(() => window.__calls.some((c) => c.args.kind === 'status'), null, { timeout: 60000 });
  } finally {
    await page.context().close();
  }
});

test('status: variant, login, checkpoint, block and the acting identity', async () => {
  const cases = [
    { name: 'bloks wins over sigils', path: '/', body: '<div id="screen-root"></div><a data-sigil="x">y</a>', want: { variant: 'bloks', loggedIn: true } },
    { name: 'mtouch', path: '/', body: '<a data-sigil="x" href="/x">y</a>', want: { variant: 'mtouch' } },
    { name: 'login path with the cookie', path: '/login/', body: '<div role="main">Đăng nhập</div>',
      want: { loginPage: true, loggedIn: false, fbName: null, fbProfileId: null, fbProfileUrl: null, fbProfileKind: null, zaloName: null } },
    { name: 'login form', path: '/', body: '<form action="/login/device-based/"></form>', want: { loginPage: true, loggedIn: false } },
    { name: 'checkpoint', path: '/checkpoint/828281/', body: '<div role="main"></div>', want: { checkpoint: true, loggedIn: false } },
    { name: 'unsupported', path: '/', body: '<p>This browser is not supported</p>', want: { unsupported: true, loggedIn: false, variant: 'unknown' } },
    { name: 'temporarily blocked stays logged in', path: '/', body: '<div role="main">You are Temporarily Blocked</div>', want: { blocked: true, loggedIn: true } },
    { name: 'current user acting as a Page', path: '/', body: userScript({ ACCOUNT_ID: '100001', USER_ID: '6150', NAME: 'Shop Hoa' })
        + '<div role="navigation" aria-label="Lối tắt"><a href="https://www.facebook.com/someone">Người khác</a></div>'
        + '<div aria-label="Your Page" role="button"><svg><image href="https://scontent.example/a.jpg"></image></svg></div>',
      want: { fbProfileKind: 'page', fbProfileId: '6150', fbName: 'Shop Hoa', fbProfileUrl: `${ORIGIN}/profile.php?id=6150`, fbAvatar: 'https://scontent.example/a.jpg', zaloName: 'Shop Hoa' } },
    { name: 'current user personal', path: '/', body: userScript({ ACCOUNT_ID: '100001', USER_ID: '100001', NAME: '' }),
      want: { fbProfileKind: 'personal', fbProfileId: '100001', fbName: null, fbProfileUrl: `${ORIGIN}/me/` } },
    { name: 'rail link to a user name', path: '/', body: '<div role="navigation" aria-label="Shortcuts"><a href="https://www.facebook.com/lan.nguyen"><img src="https://cdn.example/l.png">Lan Nguyễn</a></div>',
      want: { fbName: 'Lan Nguyễn', fbProfileId: '100001', fbProfileKind: 'personal', fbAvatar: 'https://cdn.example/l.png' } },
    { name: 'composer identity link of a Page', path: '/groups/7/', body: '<div role="main"><a aria-label="Trang của Shop Hoa" href="https://www.facebook.com/groups/7/user/6150/">x</a></div>',
      want: { fbName: 'Shop Hoa', fbProfileKind: 'page', fbProfileId: '6150' } },
    { name: 'menu and me link', path: '/', body: '<div aria-label="Your profile" role="button"><img src="data:image/png;base64,AA"></div><a href="/me/">Tôi</a>',
      want: { fbName: 'Tôi', fbProfileId: '100001', fbProfileUrl: `${ORIGIN}/me/`, fbAvatar: null } },
  ];
  const page = await openFb(browser, { '*': '' });
  try {
    for (const c of cases) {
      await go(page, c.path, { '*': c.body });
      const st = await ok(page, 'status');
      assert.deepEqual(Object.keys(st), STATUS_KEYS, c.name);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(st[k], v, `${c.name}: ${k}`);
    }
  } finally {
    await page.context().close();
  }
});

test('pageInfo adds the inspection fields to the status', async () => {
  const page = await openFb(browser, { '*': `<div role="main"><form action="/a/" method="post" data-sigil="f">
    <input name="q"><textarea id="t"></textarea><button type="submit">Gửi</button></form>
    <a href="/x" aria-label="L1">Một</a><a href="/y" aria-label="L2"></a><span data-sigil="s1"></span><span data-sigil="s1"></span>
    <input type="file"><div role="textbox"></div></div>` });
  try {
    const info = await ok(page, 'pageInfo', { ariaLimit: 1 });
    assert.deepEqual(Object.keys(info).slice(0, STATUS_KEYS.length), STATUS_KEYS);
    assert.deepEqual(info.forms, [{ action: '/a/', method: 'post', id: null, sigil: 'f', inputs: ['input::q', 'textarea::t', 'button:submit:'] }]);
    assert.deepEqual([info.textareas, info.fileInputs, info.textboxes, info.roleButtons], [1, 1, 1, 1]);
    assert.deepEqual(info.sigils, ['f', 's1']);
    assert.deepEqual(info.ariaLabels, ['L1']);
    assert.deepEqual(info.links, [{ href: 'https://www.facebook.com/x', text: 'Một' }]);
    assert.equal(info.variant, 'mtouch');
  } finally {
    await page.context().close();
  }
});

test('navigate answers first, then loads the address on the same origin', async () => {
  const page = await openFb(browser, { '*': '<div role="main">trang</div>' });
  try {
    assert.equal((await call(page, 'navigate', { url: '' })).data, 'url trống');
    // the answer is sent before the page leaves
    const navigate = (url) => page.evaluate((url) => new Promise((resolve) => {
      window.__onCall = (c) => {
        if (c.cmd === 'bridge_result') resolve({ ok: c.args.ok, data: c.args.data, path: location.pathname });
      };
      window.__za.__handle('n1', 'navigate', { url });
    }), url);
    assert.deepEqual(await navigate('groups/123'), { ok: true, data: true, path: '/' });
    await page.waitForURL(`${ORIGIN}/groups/123`, { timeout: 60000 });
    assert.deepEqual(await navigate(`${ORIGIN}/groups/joins/`), { ok: true, data: true, path: '/groups/123' });
    await page.waitForURL(`${ORIGIN}/groups/joins/`, { timeout: 60000 });
  } finally {
    await page.context().close();
  }
});

const MENU_PAGE = `
<div aria-label="Trang cá nhân của bạn" role="button" id="acct">A</div>
<script>
  window.__clicked = [];
  document.getElementById('acct').addEventListener('click', () => {
    if (document.getElementById('menu')) { document.getElementById('menu').remove(); return; }
    const d = document.createElement('div');
    d.id = 'menu'; d.setAttribute('role', 'dialog');
    const me = document.createElement('a'); me.href = '/me/'; me.textContent = 'Chị A'; d.append(me);
    for (const n of ['Shop B', 'Trang C']) {
      const b = document.createElement('div'); b.setAttribute('role', 'button');
      b.setAttribute('aria-label', 'Chuyển sang ' + n); b.textContent = n;
      b.addEventListener('click', () => window.__clicked.push(n)); d.append(b);
    }
    const out = document.createElement('span'); out.textContent = 'Đăng xuất'; d.append(out);
    setTimeout(() => document.body.append(d), 300);
  });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && window.__escapeCloses) document.getElementById('menu')?.remove(); });
</script>`;

test('identity menu: list, already active, unknown name and switching', async () => {
  const page = await openFb(browser, { '*': MENU_PAGE });
  try {
    assert.deepEqual(await ok(page, 'listProfiles'), [
      { name: 'Chị A', active: true, kind: 'personal', id: '100001' },
      { name: 'Shop B', active: false, kind: 'unknown', id: null },
      { name: 'Trang C', active: false, kind: 'unknown', id: null },
    ]);
    assert.equal(await page.evaluate(() => !!document.getElementById('menu')), false, 'closed by the second click');
    await page.evaluate(() => { window.__escapeCloses = true; });
    assert.deepEqual(await ok(page, 'switchProfile', { name: 'Chị A' }), { already: true, name: 'Chị A' });
    assert.equal(await page.evaluate(() => !!document.getElementById('menu')), false);
    assert.equal((await call(page, 'switchProfile', { name: 'Ai đó' })).data, 'không thấy hồ sơ "Ai đó" trong menu (có: Chị A, Shop B, Trang C)');
    assert.equal((await call(page, 'switchProfile', {})).data, 'thiếu tên hồ sơ');
    assert.deepEqual(await ok(page, 'switchProfile', { name: 'Trang C' }), { switching: true, name: 'Trang C' });
    await page.waitForFunction(() => window.__clicked.includes('Trang C'), null, { timeout: 60000 });

    await go(page, '/', { '*': '<div role="main"></div>' });
    assert.equal((await call(page, 'listProfiles', null)).data, 'không thấy nút menu tài khoản (ảnh đại diện góc phải)');
    await go(page, '/', { '*': '<div aria-label="Your profile" role="button">A</div>' });
    assert.equal((await call(page, 'listProfiles', null)).data, 'menu tài khoản không mở');
  } finally {
    await page.context().close();
  }
});

test('click, type and editables find elements by selector, label or text', async () => {
  const page = await openFb(browser, { '*': `
    <div role="main"><h1>Trang thử</h1><div role="button" aria-label="Nút A" id="a">Bấm tôi</div>
    <input id="in" name="q" value="x"><div contenteditable="true" role="textbox" aria-label="Soạn"></div></div>
    <script>window.__hits = []; document.getElementById('a').addEventListener('click', (e) => __hits.push(e.type + ':' + e.button));
      document.getElementById('in').addEventListener('input', (e) => __hits.push('input:' + e.data));</script>` });
  try {
    assert.equal((await call(page, 'click', {})).data, 'cần selector, label hoặc text');
    assert.equal((await call(page, 'click', { label: 'Nút A', index: 1 })).data, 'không thấy phần tử (Nút A, có 1)');
    assert.deepEqual(await ok(page, 'click', { text: 'Bấm tôi' }), { tag: 'div', label: 'Nút A', text: 'Bấm tôi' });
    assert.deepEqual(await ok(page, 'type', { selector: '#in', text: 'yz' }), { tag: 'input', value: 'xyz' });
    assert.deepEqual(await ok(page, 'type', { label: 'Soạn', text: 'Chào <b>bạn</b>' }), { tag: 'div', value: 'Chào <b>bạn</b>' });
    assert.equal(await page.evaluate(() => document.querySelector('[aria-label="Soạn"] b')), null, 'typed as text, not markup');
    assert.deepEqual(await page.evaluate(() => window.__hits), ['click:0', 'input:yz']);
    const eds = await ok(page, 'editables');
    assert.deepEqual(eds.map((e) => e.tag), ['input', 'div']);
    assert.equal(eds[1].role, 'textbox');
  } finally {
    await page.context().close();
  }
});

test('busy overlay shows after 700 ms, blocks only user input while shown; toast', async () => {
  const page = await openFb(browser, { '*': '<button id="b" style="width:200px;height:80px">b</button><script>window.__n = 0; b.onclick = () => __n++;</script>' }, { scale: 1 });
  try {
    await pauseClock(page);
    await page.evaluate(() => { window.__za.setBusy({ busy: true, note: 'x' }); window.__za.setBusy({ busy: false }); });
    await page.clock.runFor(900);
    assert.equal(await page.evaluate(() => document.getElementById('za-busy')), null);
    await page.click('#b');
    assert.equal(await page.evaluate(() => window.__n), 1);

    await page.evaluate(() => window.__za.setBusy({ busy: true, note: 'Đang đọc <b>nhóm</b>' }));
    await page.clock.runFor(699);
    assert.equal(await page.evaluate(() => document.getElementById('za-busy')), null);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.getElementById('za-busy').style.display), 'flex');
    assert.equal(await page.evaluate(() => document.querySelector('#za-busy .za-busy-note').textContent), 'Đang đọc <b>nhóm</b>');
    await page.mouse.click(100, 40);
    assert.equal(await page.evaluate(() => window.__n), 1, 'user click blocked');
    await page.evaluate(() => document.getElementById('b').click());
    assert.equal(await page.evaluate(() => window.__n), 2, 'script click passes');
    await page.evaluate(() => window.__za.setBusy({ busy: false }));
    await page.mouse.click(100, 40);
    assert.equal(await page.evaluate(() => window.__n), 3);

    assert.equal(await ok(page, 'toast', { text: 'Lỗi', ok: false, ms: 100 }), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('za-toast').textContent, document.getElementById('za-toast').style.background]),
      ['Lỗi', 'rgb(180, 35, 24)']);
    await page.clock.runFor(99);
    assert.equal(await page.evaluate(() => document.getElementById('za-toast').style.display), 'block');
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.getElementById('za-toast').style.display), 'none');
  } finally {
    await page.context().close();
  }
});
