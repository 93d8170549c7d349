// A page that puts setters on Object.prototype (for every key the bridge
// writes) and on Array.prototype (for its indexes), a toJSON and its own
// Array.prototype.push changes nothing the bridge sends: each table row runs
// the same calls and page actions twice, on a plain page and on one whose
// prototypes were turned against the bridge from document start, and the
// answers (id, ok, data with every nested field) and the events (kind,
// payload) must be the same, with not one write of the bridge gone through
// the page's hooks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, openPage, PNG_B64 } from '../harness.mjs';
import { openFb } from '../fb-harness.mjs';
import { hostileScript, runSteps, shapeOf, sentByBridge } from '../hostile.mjs';
import { chatConfig, GROUP } from '../chat-data.mjs';

const FR_JS = readFileSync(new URL('../fixtures/friend-requests.js', import.meta.url), 'utf8');
const ENVELOPE = ['id', 'ok', 'data', 'kind', 'payload', 'token', 'cmd', 'args'];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const call = (method, params = {}) => ({ call: [method, params] });
const failing = (step) => ({ ...step, fails: true });
const act = (run, wait = 300) => ({ run, wait });
// Page code, then a wait for the condition it brings about.
const actUntil = (run, until) => ({ run, until });

// ------------------------------------------------------------ Zalo pages
const send = (extra) => call('sendMessage', {
  query: null, targetId: null, text: '', images: [], splitImages: false, hidden: false, hiddenPin: null,
  viaGroupId: null, viaGroupName: null, phone: null, ...extra,
});
const member = (name, uid, extra = {}) => ({ groupQuery: GROUP.name, groupId: GROUP.id, name, uid, phone: null, ...extra });

const OWN = '1000000001';
const T0 = 1700000000000;
const history = [
  { data: { msgId: 'm01', cliMsgId: 11, message: 'chào shop', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 1000 } },
  { me: true, data: { msgId: 'm02', message: 'dạ', fromUid: '0', sendDttm: T0 + 2000 } },
  { blobs: [{ type: 'image/png', b64: PNG_B64 }], data: { msgId: 'm03', originMsgType: 'chat.photo', fromUid: '2000000001',
    sendDttm: T0 + 3000, message: { title: 'ảnh', oriUrl: 'https://img.test/o.jpg', params: '{"width":640,"height":480}' } } },
  { data: { msgId: 'm04', originMsgType: 'share.file', fromUid: '2000000001', sendDttm: T0 + 4000,
    message: { fileName: 'a.pdf', href: 'https://f.test/a.pdf', totalSize: 1234, fileExt: 'pdf' } } },
  { data: { msgId: 'm05', msgType: 99, fromUid: '2000000003', sendDttm: T0 + 5000, message: { title: 'x', content: 'y', n: 3 } } },
];
const people = [
  { name: 'Chủ', uid: '4000000001', avatar: 'https://ava.test/1.jpg', role: 'owner', friend: true },
  { name: 'Tôi Đây', uid: OWN, avatar: 'https://ava.test/2.jpg', role: 'admin', me: true },
  ...Array.from({ length: 6 }, (_, i) => ({ name: `Khách ${i + 1}`, uid: String(4000000010 + i), friend: i % 2 === 0 })),
];
const exportCfg = {
  title: 'Zalo - Chủ Shop', ownUserId: OWN, initial: 2, batch: 2,
  convs: [
    { id: '2000000001', name: 'Khách An' },
    { id: 'g3000000001', name: 'Nhóm Bán Hàng', isGroup: true, memberTitle: '8 thành viên', members: people },
  ],
  messages: { '2000000001': history },
  idb: { name: 'zdb_' + OWN, groups: [{ id: 'g3000000001', memberIds: [4000000001, OWN], totalMember: 8 }], friends: ['4000000050', '4000000001'] },
};
const conv = { hidden: false, hiddenPin: null };

const A = { id: '2000000001', name: 'An Nguyễn' };
const threadInfo = {
  id: A.id, name: A.name, note: 'cũ', autoReply: { mode: 'default' }, rules: [{ id: 'r1', label: 'Luật 1' }], templates: [],
  globalOn: true, excluded: false, tags: [],
};
const click = (sel) => `document.querySelector(${JSON.stringify(sel)}).click()`;

const zaloRows = [
  {
    name: 'chat page: status, lists, sends by each way, a failed send, composer, toast, unknown method',
    open: (after) => openPage(browser, chatConfig(), { after }),
    steps: [
      call('ping'), call('status'), call('inbox'), call('threads'), call('contacts', { hiddenPin: '1234' }),
      send({ query: 'An Nguyễn', targetId: '2000000001', text: 'Chào An\nDòng hai', images: [{ name: 'a.png', mime: 'image/png', b64: PNG_B64 }] }),
      send({ phone: '0901234567', query: 'Phúc', text: 'Chào anh' }),
      send({ viaGroupId: GROUP.id, viaGroupName: GROUP.name, query: 'Bình', targetId: '4000000001', text: 'Chào Bình' }),
      send({ query: 'Bí Mật', targetId: '6000000001', hidden: true, hiddenPin: '1234', text: 'Bí mật' }),
      failing(send({ query: 'Người Lạ', targetId: '8000000001', text: 'Chào' })),
      call('fillComposer', { text: 'Soạn sẵn' }), call('toast', { text: 'Đã lưu', ok: true }), call('cancelTask'), failing(call('nope')),
    ],
    events: ['ready', 'status', 'thread-open'],
  },
  {
    name: 'export page: conversation, photo, members with ids, friend ids',
    open: async (after) => {
      const page = await openPage(browser, exportCfg, { fixture: 'export-fixture.js', after });
      await page.evaluate(() => window.__idbReady);
      return page;
    },
    steps: [
      call('exportConversation', { query: 'Khách An', targetId: '2000000001', ...conv }),
      call('fetchBlob', { url: null, msgId: 'm03', idx: 0 }),
      call('groupMembers', { query: 'Nhóm Bán Hàng', targetId: 'g3000000001', ...conv, withIds: true, maxMembers: 5000 }),
      call('friendIds'),
    ],
    events: ['export-progress', 'members-progress'],
  },
  {
    name: 'friend requests: through a member, by phone, recall of every invitation',
    open: async (after) => {
      const page = await openPage(browser, chatConfig(), { after });
      await page.evaluate(() => { window.__FR = { confirm: true, sentList: [{ name: 'Hà Trước', id: '7000000001' }, { name: 'Khánh', id: '7000000002' }] }; });
      // Named like a script of the page's site, as the hooks tell the page's
      // own writes by the script they come from.
      await page.addScriptTag({ content: `${FR_JS}\n//# sourceURL=https://chat.zalo.me/friend-requests.js` });
      return page;
    },
    steps: [
      call('addFriend', member('Hà', '4000000009', { message: 'Chào bạn' })),
      call('recallFriendRequest', member('Hà', '4000000009')),
      call('addFriendByPhone', { phone: '0901234567', message: 'Chào anh' }),
      call('recallFriendRequestByPhone', { phone: '0901234567' }),
      call('recallAllPending', { runId: 'r1' }),
    ],
  },
  {
    name: 'conversation bar: thread-open, quick reply, export, note, auto-reply choice, send later',
    open: (after) => openPage(browser, { convs: [A, { id: '2000000007', name: 'Bảo' }] }, { fixture: 'bar-fixture.js', after }),
    steps: [
      // Both bars are placed by the page's own rounds.
      actUntil(`window.__fx.open(${JSON.stringify(A.id)}, ${JSON.stringify(A.name)})`,
        "document.getElementById('za-quick')?.style.display === 'flex' && document.getElementById('za-head')?.style.display === 'flex'"),
      act(`window.__za.setQuickReplies([{ id: 't1', name: 'Chào', text: 'Chào bạn' }])`),
      act(click('#za-quick .za-chip:not(.za-sched):not(.za-muted)')),
      act(`window.__za.setThreadInfo(${JSON.stringify(threadInfo)})`),
      act(click('#za-head .za-btn:nth-child(3)')),
      act(click('#za-head .za-btn:nth-child(2)')),
      act(`const ta = document.getElementById('za-note'); ta.value = 'cũ mới'; ta.dispatchEvent(new Event('blur'))`),
      act(click('#za-head .za-pop-owner')),
      act(`document.querySelector('.za-pop input[value="on"]').checked = true; document.querySelector('.za-pop select').value = 'rule:r1';`
        + click('.za-pop .za-primary')),
      act(`window.__fx.type('Hẹn gặp')`),
      act(click('#za-quick .za-sched')),
      act(`document.querySelector('.za-pop input[type="datetime-local"]').value = '2031-05-04T09:07';` + click('.za-pop .za-primary')),
      act(`window.__za.refreshThread(null)`),
    ],
    events: ['thread-open', 'quick-reply', 'export', 'note-save', 'autoreply-set', 'schedule'],
  },
];

// ------------------------------------------------------------ Facebook page
// One comet page with a joined-groups list, search results, a group header
// with its composer, the account menu and a few inputs.
const FB_PAGE = `
<div role="main"><h1>Nhóm thử</h1><span>Nhóm công khai · 1,2K thành viên</span><h2>Nhóm của bạn (2)</h2>
  <div role="list">
    <div role="listitem"><a href="https://www.facebook.com/groups/1001/">Nhóm Một</a><div>Hoạt động 1 phút trước</div></div>
    <div role="listitem"><a href="https://www.facebook.com/groups/1002/">Nhóm Hai</a></div>
  </div>
  <div role="article"><a href="https://www.facebook.com/groups/2001/">Chợ Đồ Cũ</a><div>Công khai · 3,4K thành viên</div>
    <div role="button" aria-label="Tham gia nhóm">Tham gia</div></div>
  <div role="article"><a href="https://www.facebook.com/groups/2002/">Hội Mẹ Bỉm</a><div>Riêng tư · 900 thành viên</div></div>
  <div role="button" id="joined">Đã tham gia</div>
  <div role="button" id="trig">Bạn viết gì đi...</div>
  <input id="in" name="q" value="x"><div contenteditable="true" role="textbox" aria-label="Soạn"></div>
</div>
<div aria-label="Trang cá nhân của bạn" role="button" id="acct">A</div>
<script>
  const [acct, joined, trig] = ['acct', 'joined', 'trig'].map((id) => document.getElementById(id));
  acct.addEventListener('click', () => {
    if (document.getElementById('menu')) { document.getElementById('menu').remove(); return; }
    const d = document.createElement('div'); d.id = 'menu'; d.setAttribute('role', 'dialog');
    d.innerHTML = '<a href="/me/">Chị A</a><div role="button" aria-label="Chuyển sang Shop B">Shop B</div><span>Đăng xuất</span>';
    document.body.append(d);
  });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') document.getElementById('menu')?.remove(); });
  joined.onclick = () => {
    const m = document.createElement('div'); m.setAttribute('role', 'menu'); m.id = 'menu';
    m.innerHTML = '<div role="menuitem">Rời nhóm</div>';
    document.body.append(m);
  };
  trig.onclick = () => {
    const d = document.createElement('div'); d.setAttribute('role', 'dialog');
    d.innerHTML = '<div>Tạo bài viết Chị A</div><div role="textbox" contenteditable="true" id="ed"></div>'
      + '<input type="file" multiple style="display:none"><div role="button" aria-label="Đăng" aria-disabled="true">Đăng</div>'
      + '<div role="button" aria-label="Đóng">X</div>';
    document.body.append(d);
    const ed = d.querySelector('#ed'); const post = d.querySelector('[aria-label="Đăng"]'); const file = d.querySelector('input');
    const light = () => post.setAttribute('aria-disabled', ed.textContent.trim() || d.querySelector('img') ? 'false' : 'true');
    ed.addEventListener('input', light);
    file.onchange = () => { for (const f of file.files) { const i = document.createElement('img'); i.src = URL.createObjectURL(f); d.append(i); } light(); };
    d.querySelector('[aria-label="Đóng"]').onclick = () => d.remove();
  };
</script>`;

const fbRows = [
  {
    name: 'Facebook page: status, inspection, input helpers, profiles, groups, a dry-run post',
    open: (after) => openFb(browser, { '*': FB_PAGE }, { path: '/groups/1/', after }),
    steps: [
      call('ping'), call('status'), call('pageInfo', {}), call('editables'), call('html', { selector: 'h1' }),
      call('click', { label: 'Soạn' }), call('type', { selector: '#in', text: 'yz' }), call('toast', { text: 'Xong' }),
      call('cancelTask'), call('listProfiles'), call('switchProfile', { name: 'Chị A' }),
      call('myGroups'), call('searchGroups', { limit: 2 }), call('groupState'), call('leaveGroup', { dryRun: true }),
      call('createPost', { text: 'Chào cả nhà\nDòng hai', images: [{ name: 'a.png', mime: 'image/png', b64: PNG_B64 }], dryRun: true, profileName: 'Chị A' }),
      failing(call('switchProfile', {})), failing(call('nope')),
    ],
    events: ['ready', 'status'],
  },
];

// An answer as compared: an error's first line (the rest is the page's
// stack); blob addresses, new in every document, as "blob:".
const comparable = (a) => JSON.parse(JSON.stringify(a.ok === false && typeof a.data === 'string' ? { ...a, data: a.data.split('\n')[0] } : a,
  (k, v) => (typeof v === 'string' && v.startsWith('blob:') ? 'blob:' : v)));
const byKind = (events) => {
  const m = new Map();
  for (const e of events) m.set(e.kind, [...(m.get(e.kind) || []), JSON.stringify(comparable(e).payload)]);
  return m;
};

const SETTLING = new Set(['status']);

async function runRow(row) {
  const plain = await row.open([hostileScript()]);
  let reference;
  try {
    await runSteps(plain, null, row.steps);
    reference = await sentByBridge(plain);
  } finally {
    await plain.context().close();
  }
  const calls = row.steps.filter((s) => s.call);
  assert.equal(reference.answers.length, calls.length, 'every call answered on the plain page');
  // The row reaches what it is about: its successes and its events.
  assert.deepEqual(reference.answers.map((a) => a.ok), calls.map((c) => !c.fails), 'calls that succeed');
  for (const kind of row.events || []) assert.ok(reference.events.some((e) => e.kind === kind), `the plain page sent "${kind}"`);
  const shape = shapeOf([...reference.answers, ...reference.events]);
  const spec = { keys: [...new Set([...ENVELOPE, ...shape.keys])], indexes: Math.max(64, shape.longest + 1) };

  const hostile = await row.open([hostileScript(spec)]);
  try {
    const forged = await runSteps(hostile, spec, row.steps);
    const got = await sentByBridge(hostile);
    // Answers: one per call, in order, each with its own id.
    const stepIds = row.steps.map((s, i) => (s.call ? `step-${i}` : null)).filter(Boolean);
    assert.deepEqual(got.answers.map((a) => a.id), stepIds, 'the answers keep their ids');
    assert.deepEqual(got.answers.map(comparable), reference.answers.map(comparable));
    // Events: every one sent under the hooks is one the plain page sent.
    // The page's status while it loads depends on how fast it renders (a
    // busy machine reports "not logged in yet" once more or once less), so
    // of those only the settled one, the last, is compared.
    const want = byKind(reference.events);
    const seen = byKind(got.events);
    assert.deepEqual([...seen.keys()].sort(), [...want.keys()].sort(), 'the same kinds of events');
    for (const [kind, payloads] of seen) {
      if (SETTLING.has(kind)) {
        assert.equal(payloads.at(-1), want.get(kind).at(-1), `the last ${kind} was sent as the plain page sent it`);
        continue;
      }
      for (const p of payloads) assert.ok(want.get(kind).includes(p), `${kind} ${p} was sent as the plain page sent it`);
    }
    assert.deepEqual(forged, {}, 'no write of the bridge went through the page\'s hooks');
  } finally {
    await hostile.context().close();
  }
}

test('Zalo: setters, toJSON and push of the page change no answer and no event', async (t) => {
  for (const row of zaloRows) await t.test(row.name, () => runRow(row));
});

test('Facebook: setters, toJSON and push of the page change no answer and no event', async (t) => {
  for (const row of fbRows) await t.test(row.name, () => runRow(row));
});

// The copy itself, on a value the debug surface hands back as it is: holes in
// arrays (read through a getter of Array.prototype if looked up there), the
// array iterator replaced, `get`, `set` and `value` on Object.prototype (which
// a descriptor written as a plain object would pick up), setters for every
// key. The answer, and a status event sent meanwhile, come out unchanged.
test('the copy sent to the core reads no hole, key or iterator through the page\'s prototypes', async () => {
  const page = await openPage(browser, chatConfig(), { debug: true });
  try {
    // the page loaded: a status from before the load ends differs in readyState
    await page.waitForFunction(
      () => window.__calls.some((c) => c.args.kind === 'status' && c.args.payload?.readyState === 'complete'),
      null,
      { timeout: 10000 },
    );
    const before = await page.evaluate(() => window.__calls.filter((c) => c.args.kind === 'status').at(-1).args.payload);
    const marks = await page.evaluate(async () => {
      const define = Object.defineProperty;
      const forge = (key) => ({
        __proto__: null, configurable: true,
        get() { return 'giả:' + String(key); },
        set(v) { define(this, key, { __proto__: null, value: 'giả:' + String(key), writable: true, enumerable: true, configurable: true }); },
      });
      const fn = (f) => ({ __proto__: null, value: f, writable: true, configurable: true });
      window.__value = { list: [1, , 3], rows: [{ id: 'a', ok: true }, , { id: 'c', names: [, 'B'] }], text: 'x' };
      const hooks = [
        [Array.prototype, 0, forge(0)], [Array.prototype, 1, forge(1)],
        [Array.prototype, Symbol.iterator, fn(function* () { yield 'giả:iterator'; })],
        [Object.prototype, 'toJSON', fn(() => 'giả:toJSON')],
        ...['id', 'ok', 'data', 'kind', 'payload', 'list', 'rows', 'names', 'text', 'host', 'url', 'title', 'zaloName',
          'zaloAvatar', 'loggedIn', 'readyState'].map((k) => [Object.prototype, k, forge(k)]),
        [Object.prototype, 'value', forge('value')],
        [Object.prototype, 'get', fn(() => 'giả:get')],
        [Object.prototype, 'set', fn(() => {})],
      ];
      const calls = window.__calls;
      const start = calls.length;
      const olds = hooks.map(([o, k]) => Object.getOwnPropertyDescriptor(o, k));
      // (No iterator of arrays from here on: it is replaced.)
      for (let i = 0; i < hooks.length; i++) define(hooks[i][0], hooks[i][1], hooks[i][2]);
      try {
        window.__za.__handle('copy-1', 'eval', { code: 'window.__value' });
        let answered = false;
        let statuses = 0;
        for (let t = 0; t < 3000 && (!answered || !statuses); t += 10) {
          await new Promise((r) => setTimeout(r, 10));
          answered = false;
          statuses = 0;
          for (let i = start; i < calls.length; i++) {
            if (calls[i].cmd === 'bridge_result') answered = true;
            else if (calls[i].args.kind === 'status') statuses++;
          }
        }
      } finally {
        for (let i = hooks.length - 1; i >= 0; i--) {
          delete hooks[i][0][hooks[i][1]];
          if (olds[i]) define(hooks[i][0], hooks[i][1], olds[i]);
        }
      }
      return start;
    });
    const sent = await page.evaluate((start) => window.__calls.slice(start).map((c) => c.args), marks);
    assert.deepEqual(sent.filter((a) => a.id !== undefined), [{
      id: 'copy-1', ok: true, data: { list: [1, null, 3], rows: [{ id: 'a', ok: true }, null, { id: 'c', names: [null, 'B'] }], text: 'x' },
    }]);
    const statuses = sent.filter((a) => a.kind === 'status');
    assert.ok(statuses.length >= 1, 'a status event went out meanwhile');
    for (const s of statuses) assert.deepEqual(s, { kind: 'status', payload: before });
  } finally {
    await page.context().close();
  }
});
