// inbox, threads and contacts: what the page shows, its component
// properties, its chat store and its stored hidden-chat ids.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, reopen, ok } from '../harness.mjs';

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await openPage(browser, {});
});
after(async () => { await browser?.close(); });

const OWN = '1000000001';
const ENCIPHERED = 'QUJDREVGR0hJSktMTU5PUA==';
const AVA = (n) => `https://ava.test/${n}.jpg`;

const inboxConfig = (switches = {}, extra = {}) => ({
  ownUserId: OWN,
  switches,
  convs: [
    { id: '2000000001', name: 'An', unread: 2, preview: { messageTime: 1700000000123, message: 'Giá bao nhiêu?', dName: 'An', isSystemMsg: false } },
    { id: 'g3000000001', name: 'Nhóm', isGroup: true, preview: { messageTime: 1700000001000, message: { photo: 'x' }, dName: 'Bình' } },
    { id: '2000000003', name: 'Hệ thống', preview: { messageTime: 5, message: 'Cường đã rời nhóm', isSystemMsg: true } },
    { id: '2000000004', name: 'Không đọc được', noProps: true },
    { id: '2000000005', name: ENCIPHERED, preview: {} },
    { id: '6000000009', name: 'Đã mở khoá', unread: 1, preview: { messageTime: 1700000005000, message: 'ẩn mà hiện' } },
  ],
  hidden: [
    { id: '6000000001', unread: 1, unreadAt: 1700000001500, messages: [
      { message: 'tin cũ', fromUid: '7', dName: 'Ẩn Một', sendDttm: 1000 },
      { message: { url: 'x' }, msgType: 2, fromUid: '7', dName: 'Ẩn Một', sendDttm: '1700000002000' },
    ] },
    { id: '6000000002', messages: [{ message: { file: 'a.pdf' }, msgType: 6, fromUid: '0', serverTime: 1700000003000 }] },
    { id: 'g6000000003', messages: [{ message: 'chào cả nhóm', fromUid: OWN, sendDttm: 10 }] },
    { id: '6000000004', unread: 3, unreadAt: 1700000004000 },
    { id: '6000000005', unread: 0 },
  ],
  listHiddens: ['6000000001', '6000000002', 'g6000000003', '6000000004', '6000000005', '6000000009'],
  ...extra,
});

test('inbox: rendered rows, then hidden conversations from memory', async () => {
  await reopen(page, inboxConfig());
  const rows = [
    { id: '2000000001', name: 'An', kind: 'friend', unread: 2, lastMsgMs: 1700000000123, text: 'Giá bao nhiêu?', sender: 'An', system: false },
    { id: 'g3000000001', name: 'Nhóm', kind: 'group', unread: 0, lastMsgMs: 1700000001000, text: '', sender: 'Bình', system: false },
    { id: '2000000003', name: 'Hệ thống', kind: 'friend', unread: 0, lastMsgMs: 5, text: 'Cường đã rời nhóm', sender: null, system: true },
    { id: '2000000005', name: '', kind: 'friend', unread: 0, lastMsgMs: 0, text: '', sender: null, system: false },
    { id: '6000000009', name: 'Đã mở khoá', kind: 'friend', unread: 1, lastMsgMs: 1700000005000, text: 'ẩn mà hiện', sender: null, system: false },
  ];
  const hidden = [
    { id: '6000000001', name: '', kind: 'friend', unread: 1, lastMsgMs: 1700000002000, text: '[Hình ảnh]', sender: 'Ẩn Một', system: false, hidden: true },
    { id: '6000000002', name: '', kind: 'friend', unread: 0, lastMsgMs: 1700000003000, text: '[File]', sender: 'Bạn', system: false, hidden: true },
    { id: 'g6000000003', name: '', kind: 'group', unread: 0, lastMsgMs: 10, text: 'chào cả nhóm', sender: 'Bạn', system: false, hidden: true },
    { id: '6000000004', name: '', kind: 'friend', unread: 3, lastMsgMs: 1700000004000, text: '', sender: null, system: false, hidden: true },
  ];
  assert.deepEqual(await ok(page, 'inbox'), [...rows, ...hidden]);

  // Without the chat store only the rendered rows are answered.
  await reopen(page, inboxConfig({ noStore: true }));
  assert.deepEqual(await ok(page, 'inbox'), rows);

  // On the contacts tab there is no conversation list: nothing, and no tab switch.
  await reopen(page, inboxConfig({}, { tab: 'contacts' }));
  assert.deepEqual(await ok(page, 'inbox'), []);
  assert.equal(await page.evaluate(() => document.getElementById('conversationList')), null);
});

test('threads: switches to the messages tab and scrolls the whole list', async () => {
  const filler = Array.from({ length: 30 }, (_, i) => ({
    id: String(2100000000 + i), name: `Khách ${i + 1}`, preview: { messageTime: 1700000000000 + i * 1000 },
  }));
  await reopen(page, {
    tab: 'contacts',
    convs: [
      { id: '2000000001', name: 'An', avatar: AVA('an'), pinned: true, unread: 4, isGroup: false, preview: { messageTime: 1700000000999 } },
      { id: 'g3000000001', name: 'Nhóm', preview: {} },
      { id: '2000000004', name: 'Chỉ có chữ', noProps: true },
      { id: '2000000005', name: ENCIPHERED },
      { id: 'g3000000002', name: 'Nhóm giả', isGroup: false, avatar: 'javascript:alert(1)', preview: { messageTime: 0 } },
      ...filler,
    ],
  });
  const list = await ok(page, 'threads');
  assert.deepEqual(list.slice(0, 4), [
    { id: '2000000001', kind: 'friend', name: 'An', avatar: AVA('an'), pinned: true, lastMsgAt: 1700000000, unread: 4 },
    { id: 'g3000000001', kind: 'group', name: 'Nhóm', avatar: null, pinned: false, lastMsgAt: null, unread: 0 },
    { id: '2000000004', kind: 'friend', name: 'Chỉ có chữ', avatar: null, pinned: false, lastMsgAt: null, unread: 0 },
    { id: 'g3000000002', kind: 'friend', name: 'Nhóm giả', avatar: null, pinned: false, lastMsgAt: null, unread: 0 },
  ]);
  assert.deepEqual(list.slice(4).map((t) => t.id), filler.map((f) => f.id));
  assert.equal(list.at(-1).lastMsgAt, 1700000029);
  // The list is scrolled back to the top afterwards.
  assert.equal(await page.evaluate(() => document.getElementById('conversationList').scrollTop), 0);
});

const friendsFiller = Array.from({ length: 25 }, (_, i) => ({ id: String(2200000000 + i), name: `Bạn ${i + 1}` }));
const contactsConfig = (switches = {}, extra = {}) => ({
  switches,
  convs: [
    { id: 'g3000000001', name: 'Nhóm Bán Hàng', avatar: AVA('group-row'), isGroup: true },
    { id: '2000000001', name: 'An' },
    { id: '6000000001', name: 'Bí Mật' },
  ],
  friends: [
    { id: '2000000001', name: 'An trong danh bạ' },
    { id: '2000000002', name: 'Bình\u00a0Minh', avatar: AVA('binh') },
    { id: '2000000003', name: ENCIPHERED },
    ...friendsFiller,
  ],
  groups: [
    { id: 'g3000000001', name: 'Nhóm Bán Hàng (danh bạ)', avatar: AVA('group-contact') },
    { id: 'g3000000002', name: 'Nhóm Hai' },
  ],
  localStorage: {
    'z_1000000001_data_ids_hidden_chat': JSON.stringify(['6000000001', 'bad', 7, '6000000008']),
    'broken_data_ids_hidden_chat': '{not json',
  },
  hidden: [
    { id: '6000000001', name: 'Bí Mật' },
    { id: '6000000002', name: 'Ẩn Danh', isGroup: true, avatar: AVA('an-danh'), members: [] },
  ],
  hiddenPin: '1234',
  ...extra,
});

test('contacts: conversation rows first, then friends and groups, hidden chats marked and revealed', async () => {
  const entry = (id, kind, name, avatar = null, hidden = false) => ({ id, kind, name, avatar, hidden, source: hidden ? 'hidden' : 'dom' });
  const base = [
    entry('g3000000001', 'group', 'Nhóm Bán Hàng', AVA('group-row')),
    entry('2000000001', 'friend', 'An'),
    entry('6000000001', 'friend', 'Bí Mật', null, true),
    entry('2000000002', 'friend', 'Bình Minh', AVA('binh')),
    ...friendsFiller.map((f) => entry(f.id, 'friend', f.name)),
    entry('g3000000002', 'group', 'Nhóm Hai'),
  ];

  // An empty PIN reveals nothing and never types into the search box.
  await reopen(page, contactsConfig());
  assert.deepEqual(await ok(page, 'contacts', { hiddenPin: '' }), base);
  assert.equal(await page.evaluate(() => window.__searchInputs), 0);
  assert.ok(await page.evaluate(() => !!document.getElementById('conversationList')), 'back on the messages tab');

  // With the PIN: the hidden chat already listed is only marked; the other is added.
  await reopen(page, contactsConfig());
  assert.deepEqual(await ok(page, 'contacts', { hiddenPin: '1234' }),
    [...base, entry('6000000002', 'group', 'Ẩn Danh', AVA('an-danh'), true)]);
  assert.equal(await page.evaluate(() => document.getElementById('contact-search-input').value), '');
});

test('contacts: a revealed chat without a readable id matches a hidden entry by name', async () => {
  await reopen(page, contactsConfig({ headerNoId: true }, {
    convs: [{ id: '2000000001', name: 'An' }],
    friends: [{ id: '6000000001', name: 'Bí Mật' }, { id: '2000000002', name: 'Bình' }],
    groups: [],
  }));
  const list = await ok(page, 'contacts', { hiddenPin: 1234 });
  assert.deepEqual(list.map((e) => [e.id, e.name, e.hidden]), [
    ['2000000001', 'An', false],
    ['6000000001', 'Bí Mật', true],
    ['2000000002', 'Bình', false],
    ['h:Ẩn Danh', 'Ẩn Danh', true],
  ]);
});

test('contacts and threads on the login page answer nothing', async () => {
  await reopen(page, { loggedIn: false });
  assert.deepEqual(await ok(page, 'contacts', {}), []);
  assert.deepEqual(await ok(page, 'threads'), []);
  assert.deepEqual(await ok(page, 'inbox'), []);
});
