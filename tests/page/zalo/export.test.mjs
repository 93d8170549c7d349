// Conversation export, photo read-back and group members: the history that
// loads in front when scrolled, message bodies as the page's records hold
// them, photos behind blob addresses, the member panel with its profile
// cards, and the ids kept in IndexedDB.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, reopen, call, ok, events, PNG_B64, BMP_B64 } from '../harness.mjs';

const OWN = '1000000001';
const T0 = 1700000000000;
const PNG = { type: 'image/png', b64: PNG_B64 };
const BMP_UNTYPED = { type: '', b64: BMP_B64 };

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await openPage(browser, {}, { fixture: 'export-fixture.js' });
});
after(async () => { await browser?.close(); });

const open = async (cfg) => {
  await reopen(page, { title: 'Zalo - Chủ Shop', ownUserId: OWN, ...cfg });
  await page.evaluate(() => window.__idbReady);
};

// ------------------------------------------------------------ conversation
const history = [
  { data: { msgId: 'm01', cliMsgId: 11, message: 'chào shop', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 1000 } },
  { me: true, data: { msgId: 'm02', message: 'dạ', fromUid: '0', sendDttm: 0, serverTime: String(T0 + 2000) } },
  { data: { msgId: 'm03', message: 'từ máy khác', fromUid: OWN, localDttm: T0 + 3000 } },
  { blobs: [PNG], data: { msgId: 'm04', originMsgType: 'chat.photo', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 4000,
    message: { title: 'ảnh 1', oriUrl: 'https://img.test/o.jpg', normalUrl: 'https://img.test/n.jpg', params: '{"width":640,"height":480.4}' } } },
  { senderName: 'Bình', blobs: [PNG, BMP_UNTYPED], data: { msgId: 'm05', fromUid: '2000000002', dName: 'B', sendDttm: T0 + 5000, message: [
    { message: { normalUrl: 'https://img.test/a1.jpg', params: { width: 10 } } }, { message: 'x' },
    { message: { thumbUrl: 'https://img.test/a3.jpg', params: 'not json' } }] } },
  { data: { msgId: 'm06', originMsgType: 'chat.sticker', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 6000, message: { id: 5, catId: 7 } } },
  { data: { msgId: 'm07', originMsgType: 'share.file', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 7000,
    message: { fileName: 'a.pdf', href: 'https://f.test/a.pdf', totalSize: 1234, fileExt: 'pdf' } } },
  { data: { msgId: 'm08', originMsgType: 'chat.recommended', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 8000,
    message: { title: 'Tiêu đề', description: 'Mô tả', href: 'https://l.test', thumb: 'https://t.test' } } },
  { data: { msgId: 'm09', originMsgType: 'chat.location.new', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 9000,
    message: { desc: 'Nhà', lat: 10.5, lon: 106.7 } } },
  { data: { msgId: 'm10', msgType: 99, fromUid: '2000000003', sendDttm: T0 + 10000, message: { title: 'x', content: 'y', n: 3 } } },
  { data: { msgId: 'm01', message: 'trùng', sendDttm: T0 + 11000 } },
  { data: { noId: true } },
  { data: { msgId: 'm13', message: null, sendDttm: T0 + 500 } },
  { data: { msgId: 'm14', message: 'không giờ', fromUid: '2000000001', dName: 'An' } },
  { data: { msgId: 'm15', message: 'cuối', fromUid: '2000000001', dName: 'An', sendDttm: T0 + 15000 } },
];
const chatCfg = (extra = {}) => ({
  convs: [{ id: '2000000001', name: 'Khách An' }, { id: '2000000009', name: 'Trống', noMessageList: true }],
  messages: { '2000000001': history }, initial: 5, batch: 5, ...extra,
});
const exportParams = (extra = {}) => ({ query: 'Khách An', targetId: '2000000001', hidden: false, hiddenPin: null, ...extra });

test('exportConversation: loads the history, reads every body kind, oldest first', async () => {
  await open(chatCfg());
  const r = await ok(page, 'exportConversation', exportParams());
  assert.equal(r.loaded, 15);
  assert.equal(r.name, 'Khách An');
  assert.equal(r.me, 'Chủ Shop');
  assert.equal(r.opened.via, 'convrow');
  assert.deepEqual((await events(page, 'export-progress')).map((e) => [e.phase, e.count]),
    [['load', 10], ['load', 15], ['load', 15], ['load', 15]]);
  const by = Object.fromEntries(r.messages.map((m) => [m.msgId, m]));
  assert.deepEqual(r.messages.map((m) => m.msgId), ['m14', 'm13', 'm01', 'm02', 'm03', 'm04', 'm05', 'm06', 'm07', 'm08', 'm09', 'm10', 'm15']);
  assert.deepEqual(by.m01, { msgId: 'm01', cliMsgId: '11', ts: T0 + 1000, fromUid: '2000000001', sender: 'An', me: false,
    kind: 'text', text: 'chào shop', images: [], extra: null });
  assert.deepEqual([by.m02.me, by.m02.sender, by.m02.ts], [true, 'Chủ Shop', T0 + 2000]);
  assert.deepEqual([by.m03.me, by.m03.sender, by.m03.ts], [true, 'Chủ Shop', T0 + 3000]);
  assert.equal(by.m14.ts, null);
  assert.deepEqual([by.m13.kind, by.m13.sender, by.m13.cliMsgId], ['unknown', 'Khách An', null]);
  // photos: address, size from the parameters, blob addresses in order
  assert.equal(by.m04.kind, 'photo');
  assert.equal(by.m04.text, 'ảnh 1');
  assert.match(by.m04.images[0].blob, /^blob:/);
  assert.deepEqual({ ...by.m04.images[0], blob: 'B' }, { idx: 0, url: 'https://img.test/o.jpg', width: 640, height: 480, title: 'ảnh 1', blob: 'B' });
  assert.equal(by.m05.kind, 'album');
  assert.equal(by.m05.sender, 'Bình');
  assert.deepEqual(by.m05.images.map((i) => [i.idx, i.url, i.width, i.height, /^blob:/.test(i.blob)]),
    [[0, 'https://img.test/a1.jpg', 10, null, true], [2, 'https://img.test/a3.jpg', null, null, true]]);
  assert.deepEqual([by.m06.kind, by.m06.text, by.m06.extra], ['sticker', '', { id: 5, catId: 7 }]);
  assert.deepEqual([by.m07.kind, by.m07.text, by.m07.extra], ['file', 'a.pdf', { href: 'https://f.test/a.pdf', size: 1234, ext: 'pdf' }]);
  assert.deepEqual([by.m08.kind, by.m08.text, by.m08.extra], ['link', 'Tiêu đề\nMô tả', { href: 'https://l.test', thumb: 'https://t.test' }]);
  assert.deepEqual([by.m09.kind, by.m09.text, by.m09.extra], ['location', 'Nhà', { lat: 10.5, lon: 106.7 }]);
  assert.deepEqual([by.m10.kind, by.m10.text, by.m10.extra, by.m10.sender], ['msg99', 'x\ny', { title: 'x', content: 'y', n: 3 }, 'Khách An']);
  // the list is back at the bottom
  assert.ok(await page.evaluate(() => { const s = document.querySelector('.message-scroller'); return s.scrollTop + s.clientHeight >= s.scrollHeight - 2; }));
});

test('exportConversation: a limit keeps the newest messages; no message list fails', async () => {
  await open(chatCfg());
  // 5 rows show at first (the newest, one of them without id), enough for 3
  const r = await ok(page, 'exportConversation', exportParams({ maxMessages: 3 }));
  assert.equal(r.loaded, 5);
  assert.deepEqual(r.messages.map((m) => [m.msgId, m.text]), [['m13', ''], ['m01', 'trùng'], ['m15', 'cuối']]);
  assert.deepEqual(await events(page, 'export-progress'), []);

  const bad = await call(page, 'exportConversation', exportParams({ query: 'Trống', targetId: '2000000009' }));
  assert.equal(bad.ok, false);
  assert.match(bad.data, /không thấy khung tin nhắn \(#messageViewScroll\)/);
});

test('cancelTask stops a history load before its next scroll and a photo read-back before its next try; a cancel from before is dropped', async () => {
  // A long history, a few rows a scroll: loading it all takes hundreds of passes.
  const long = Array.from({ length: 600 }, (_, i) => ({ data: { msgId: `l${i}`, message: `tin ${i}`, fromUid: '2000000001', sendDttm: T0 + i } }));
  await open(chatCfg({ messages: { '2000000001': long }, initial: 3, batch: 3 }));
  await page.evaluate(() => {
    window.__wheels = 0;
    document.querySelector('.message-scroller').addEventListener('wheel', () => { window.__wheels++; });
  });
  const running = call(page, 'exportConversation', exportParams());
  await page.waitForFunction(() => window.__wheels >= 3, null, { polling: 20 });
  assert.equal(await ok(page, 'cancelTask', null), true);
  const stopped = await running;
  assert.equal(stopped.ok, false, 'the load ran to its end');
  assert.match(stopped.data, /^Error: Đã huỷ/);
  const scrolled = () => page.evaluate(() => [window.__wheels, window.__calls.filter((c) => c.args.kind === 'export-progress').length]);
  const at = await scrolled();
  await new Promise((r) => setTimeout(r, 300)); // many passes of the page's (sped-up) clock
  assert.deepEqual(await scrolled(), at, 'the page went on scrolling');

  // A photo drawn again is waited for in tries; a cancel ends the wait.
  const noBlob = [{ data: { msgId: 'p1', originMsgType: 'chat.photo', sendDttm: T0, message: { normalUrl: 'https://img.test/p.jpg' } } }];
  await open(chatCfg({ messages: { '2000000001': noBlob } }));
  await ok(page, 'exportConversation', exportParams());
  const fetching = call(page, 'fetchBlob', { url: null, msgId: 'p1', idx: 0 });
  assert.equal(await ok(page, 'cancelTask', null), true);
  const gaveUp = await fetching;
  assert.equal(gaveUp.ok, false);
  assert.match(gaveUp.data, /^Error: Đã huỷ/);

  // The next export starts afresh: the cancel left over does not stop it.
  await open(chatCfg());
  assert.equal(await ok(page, 'cancelTask', null), true);
  const again = await ok(page, 'exportConversation', exportParams());
  assert.equal(again.loaded, 15);
});

test('fetchBlob: reads a photo, draws an expired one again, fails without a message', async () => {
  await open(chatCfg({ initial: 15 }));
  const r = await ok(page, 'exportConversation', exportParams());
  const photo = r.messages.find((m) => m.msgId === 'm04').images[0];
  assert.deepEqual(await ok(page, 'fetchBlob', { url: photo.blob, msgId: 'm04', idx: 0 }),
    { mime: 'image/png', size: Buffer.from(PNG_B64, 'base64').length, b64: PNG_B64 });

  await page.evaluate(() => window.__revokeBlobs());
  const album = r.messages.find((m) => m.msgId === 'm05').images[1];
  assert.equal(album.idx, 2, 'the second photo of the album comes after a text');
  assert.deepEqual(await ok(page, 'fetchBlob', { url: album.blob, msgId: 'm05', idx: album.idx }),
    { mime: 'application/octet-stream', size: Buffer.from(BMP_B64, 'base64').length, b64: BMP_B64 });

  const gone = await call(page, 'fetchBlob', { url: photo.blob, msgId: null, idx: 0 });
  assert.equal(gone.ok, false);
  assert.match(gone.data, /không lấy được ảnh/);
  assert.doesNotMatch(gone.data, /của tin/);
  const unknown = await call(page, 'fetchBlob', { url: null, msgId: 'zz', idx: 0 });
  assert.match(unknown.data, /không lấy được ảnh của tin zz/);
});

test('photos: the record\'s own idx finds its picture behind a gap in the album; unsafe numbers become null', async () => {
  const GIF = { type: 'image/gif', b64: PNG_B64 };
  await open({
    convs: [{ id: '2000000002', name: 'Khách Bình' }],
    messages: { '2000000002': [
      { blobs: [PNG, BMP_UNTYPED, GIF], data: { msgId: 'a1', fromUid: '2000000002', sendDttm: '1e21', serverTime: T0, message: [
        { message: { normalUrl: 'https://img.test/p1.jpg', params: '{"width":"1e21","height":480}' } },
        { message: 'chú thích' },
        { message: { normalUrl: 'https://img.test/p2.jpg', params: { width: 1e300, height: -5 } } },
        { message: { normalUrl: 'https://img.test/p3.jpg', params: { width: 'NaN', height: 9007199254740993 } } }] } },
    ] },
  });
  const r = await ok(page, 'exportConversation', { query: 'Khách Bình', targetId: '2000000002', hidden: false, hiddenPin: null });
  const [m] = r.messages;
  assert.equal(m.ts, T0, 'a time that is not a safe integer is passed over');
  assert.deepEqual(m.images.map((i) => [i.idx, i.width, i.height]), [[0, null, 480], [2, null, -5], [3, null, null]]);
  // Expired addresses: the message is drawn again and read by the photo's idx.
  await page.evaluate(() => window.__revokeBlobs());
  const want = { 0: 'image/png', 2: 'application/octet-stream', 3: 'image/gif' };
  for (const img of m.images) {
    const got = await ok(page, 'fetchBlob', { url: img.blob, msgId: 'a1', idx: img.idx });
    assert.equal(got.mime, want[img.idx], `photo ${img.idx}`);
  }
  const none = await call(page, 'fetchBlob', { url: null, msgId: 'a1', idx: 1 });
  assert.match(none.data, /không lấy được ảnh của tin a1/, 'the text of the album has no picture');
});

// ------------------------------------------------------------ group members
const AVA = (n, sig = 'a') => `https://ava.test/${n}.jpg?sig=${sig}`;
const people = [
  { name: 'Chủ', uid: '4000000001', avatar: AVA(1), role: 'owner', friend: true },
  { name: 'Tôi Đây', uid: OWN, avatar: AVA(2), role: 'admin', me: true },
  ...Array.from({ length: 8 }, (_, i) => ({ name: `Khách ${i + 1}`, uid: String(4000000010 + i), avatar: AVA(10 + i), friend: i % 2 === 0 })),
  { name: 'Khách 3', uid: '4000000099', avatar: AVA(12, 'b') },
  { name: 'Lan\u00a0Anh', uid: '4000000030', avatar: 'blob:nope', friend: true },
  { name: 'Không thẻ', uid: '4000000031', noCard: true, friend: true },
  { name: 'Cùng ID', uid: '4000000010', avatar: AVA(40), friend: true },
];
const groupCfg = (group = {}, extra = {}) => ({
  convs: [
    { id: 'g3000000001', name: 'Nhóm Bán Hàng', isGroup: true, memberTitle: '1.234 thành viên', members: people, ...group },
    { id: 'g3000000002', name: 'Nhóm Nhỏ', isGroup: true, memberTitle: 'Thành viên', members: people.slice(0, 2) },
    { id: '2000000001', name: 'Khách An' },
  ],
  idb: { name: 'zdb_' + OWN, groups: [{ id: 'g3000000001', memberIds: [4000000001, '4000000099'], totalMember: 50 },
    { id: 'g3000000002', memberIds: [OWN], totalMember: 42 }], friends: ['4000000050', '4000000001'] },
  ...extra,
});
const membersParams = (extra = {}) => ({ query: 'Nhóm Bán Hàng', targetId: 'g3000000001', hidden: false, hiddenPin: null, withIds: false, maxMembers: 5000, ...extra });
const row = (name, uid, role, me, isFriend, avatar = null) => ({ uid, name, avatar, role, me, isFriend });

test('groupMembers: names, roles, own row and friends from the panel; ids from IndexedDB', async () => {
  await open(groupCfg({ restricted: true }));
  const r = await ok(page, 'groupMembers', membersParams());
  const expected = [
    row('Chủ', null, 'owner', false, true, AVA(1)),
    row('Tôi Đây', null, 'admin', true, true, AVA(2)),
    ...Array.from({ length: 8 }, (_, i) => row(`Khách ${i + 1}`, null, 'member', false, i % 2 === 0, AVA(10 + i))),
    row('Lan Anh', null, 'member', false, true),
    row('Không thẻ', null, 'member', false, true),
    row('Cùng ID', null, 'member', false, true, AVA(40)),
  ];
  // "Khách 3" twice with the same picture (another signature) and role: read once
  assert.deepEqual(r.members, expected);
  assert.deepEqual({ ...r, members: null, opened: null }, {
    opened: null, groupId: 'g3000000001', name: 'Nhóm Bán Hàng', me: 'Chủ Shop', total: 1234, restricted: true,
    members: null, memberIds: ['4000000001', '4000000099'], friendIds: ['4000000001', '4000000050'],
  });
  const progress = await events(page, 'members-progress');
  assert.deepEqual(progress.map((p) => [p.phase, p.done, p.total]), [['names', 5, 1234], ['names', 10, 1234], ['done', 13, 1234]]);
  assert.equal(await page.evaluate(() => window.__profilesOpened), 0);
});

test('groupMembers with ids: one profile card per member, repeated ids dropped, a limit', async () => {
  await open(groupCfg());
  const r = await ok(page, 'groupMembers', membersParams({ withIds: true }));
  assert.deepEqual(r.members.map((m) => [m.name, m.uid]), [
    ['Chủ', '4000000001'], ['Tôi Đây', OWN],
    ...Array.from({ length: 8 }, (_, i) => [`Khách ${i + 1}`, String(4000000010 + i)]),
    ['Lan Anh', '4000000030'], ['Không thẻ', null],
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.zl-modal').length), 0);
  assert.deepEqual((await events(page, 'members-progress')).map((p) => p.phase), ['ids', 'ids', 'done']);

  await open(groupCfg());
  const few = await ok(page, 'groupMembers', membersParams({ maxMembers: 3 }));
  assert.deepEqual(few.members.map((m) => m.name), ['Chủ', 'Tôi Đây', 'Khách 1']);

  // no shown count: the stored one
  await open(groupCfg());
  const small = await ok(page, 'groupMembers', membersParams({ query: 'Nhóm Nhỏ', targetId: 'g3000000002' }));
  assert.deepEqual([small.total, small.restricted, small.memberIds, small.members.length], [42, false, [OWN], 2]);
});

test('groupMembers: not a group, a panel that never opens, a cancel, no stored ids', async () => {
  await open(groupCfg());
  const single = await call(page, 'groupMembers', membersParams({ query: 'Khách An', targetId: '2000000001' }));
  assert.equal(single.ok, false);
  assert.match(single.data, /đây không phải nhóm \(không thấy nút thành viên\)/);

  await open(groupCfg({ panelNeverShows: true }));
  const closed = await call(page, 'groupMembers', membersParams());
  assert.match(closed.data, /không mở được danh sách thành viên/);

  // a cancel set before the read starts is cleared by it; one during the read stops it
  await open(groupCfg());
  assert.equal(await ok(page, 'cancelTask', null), true);
  const running = call(page, 'groupMembers', membersParams({ withIds: true }));
  await page.waitForFunction(() => window.__profilesOpened >= 2, null, { polling: 20 });
  assert.equal(await ok(page, 'cancelTask', null), true);
  const stopped = await running;
  assert.equal(stopped.ok, false);
  assert.match(stopped.data, /Đã huỷ/);
  const again = await ok(page, 'groupMembers', membersParams());
  assert.equal(again.members.length, 13);

  // friend ids; none without the page's database
  assert.deepEqual(await ok(page, 'friendIds', null), ['4000000001', '4000000050']);
  await open(groupCfg({}, { idb: null }));
  assert.deepEqual(await ok(page, 'friendIds', null), []);
  const bare = await ok(page, 'groupMembers', membersParams({ query: 'Nhóm Nhỏ', targetId: 'g3000000002' }));
  assert.deepEqual([bare.total, bare.memberIds, bare.friendIds], [null, [], []]);
});
