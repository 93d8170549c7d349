// Friend-request page methods on the fake chat page with the friend-request
// markup of fixtures/friend-requests.js: sending and recalling through a
// group member's profile and through a stranger's chat, and the recall of
// every sent invitation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, openPage, call, ok } from '../harness.mjs';
import { chatConfig, GROUP } from '../chat-data.mjs';

const FR_JS = readFileSync(new URL('../fixtures/friend-requests.js', import.meta.url), 'utf8');

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withPage(fr, fn, cfg = chatConfig()) {
  const page = await openPage(browser, cfg);
  try {
    await page.evaluate((c) => { window.__FR = c; }, fr);
    await page.addScriptTag({ content: FR_JS });
    return await fn(page);
  } finally {
    await page.context().close();
  }
}

const member = (name, uid, extra = {}) => ({ groupQuery: GROUP.name, groupId: GROUP.id, name, uid, phone: null, ...extra });
const state = (page) => page.evaluate(() => ({
  invites: window.__invites,
  recalls: window.__recalls,
  modals: document.querySelectorAll('.zl-modal').length,
}));

test('addFriend: sends with the greeting cut to 150 characters, or tells why not', async () => {
  const long = 'x'.repeat(149) + 'ệé';
  await withPage({}, async (page) => {
    const r = await ok(page, 'addFriend', member('Hà', '4000000009', { message: long }));
    assert.deepEqual(r, { sent: true, buttons: ['Nhắn tin', 'Thu hồi lời mời'] });
    const s = await state(page);
    assert.deepEqual(s.invites, [{ id: '4000000009', message: 'x'.repeat(149) + 'ệ', typed: 'x'.repeat(149) + 'ệ' }]);
    assert.equal(s.modals, 0);
    // the same member again: already pending
    assert.deepEqual(await ok(page, 'addFriend', member('Hà', '4000000009', { message: 'hi' })),
      { sent: false, already: 'pending', buttons: ['Nhắn tin', 'Thu hồi lời mời'] });
    // a friend (the first Hà) and a profile with neither button
    assert.deepEqual(await ok(page, 'addFriend', member('Hà', '4000000008', { message: 'hi' })),
      { sent: false, already: 'friend', buttons: ['Nhắn tin'] });
    assert.equal((await state(page)).modals, 0);
  });
  await withPage({}, async (page) => {
    // an empty greeting leaves Zalo's own text
    await ok(page, 'addFriend', member('Dũng', '4000000003', { message: '' }));
    const s = await state(page);
    assert.deepEqual(s.invites, [{ id: '4000000003', message: 'Xin chào, mình tìm thấy bạn qua Zalo', typed: null }]);
  });
});

test('addFriend: the errors of the invitation dialog, every dialog closed after', async () => {
  const cases = [
    { fr: { noGreetingBox: true }, error: 'Zalo không mở hộp lời mời kết bạn' },
    { fr: { noSendButton: true }, error: 'không thấy nút gửi lời mời' },
    { fr: { ignoreSend: true }, error: 'Zalo không nhận lời mời (hộp vẫn mở)' },
  ];
  for (const c of cases) {
    await withPage(c.fr, async (page) => {
      const r = await call(page, 'addFriend', member('Dũng', '4000000003', { message: 'hi' }));
      assert.equal(r.ok, false, JSON.stringify(c.fr));
      assert.match(r.data, new RegExp(c.error.replace(/[()]/g, '\\$&')));
      assert.equal((await state(page)).modals, 0, JSON.stringify(c.fr));
    });
  }
  await withPage({}, async (page) => {
    const r = await call(page, 'addFriend', member('Không Có', '4000000077', { message: 'hi' }));
    assert.equal(r.ok, false);
    assert.match(r.data, /không thấy 'Không Có' trong nhóm Nhóm Bán Hàng \(đã rời nhóm\?\)/);
  });
});

test('recallFriendRequest: with and without confirmation, and the states without a recall', async () => {
  for (const confirm of [false, true]) {
    await withPage({ pending: ['4000000009'], confirm }, async (page) => {
      const r = await ok(page, 'recallFriendRequest', member('Hà', '4000000009'));
      assert.deepEqual(r, { recalled: true, state: 'not_pending', buttons: ['Nhắn tin', 'Kết bạn'] }, `confirm ${confirm}`);
      assert.deepEqual((await state(page)).recalls, ['4000000009']);
      assert.equal((await state(page)).modals, 0);
      assert.deepEqual(await ok(page, 'recallFriendRequest', member('Hà', '4000000009')),
        { recalled: false, state: 'not_pending', buttons: ['Nhắn tin', 'Kết bạn'] });
    });
  }
  await withPage({ pending: ['4000000009'], confirm: true, confirmWithoutButton: true }, async (page) => {
    const r = await ok(page, 'recallFriendRequest', member('Hà', '4000000009'));
    assert.deepEqual(r, { recalled: false, state: 'pending', buttons: ['Nhắn tin', 'Thu hồi lời mời'] });
    assert.equal((await state(page)).modals, 0);
  });
  await withPage({}, async (page) => {
    assert.deepEqual(await ok(page, 'recallFriendRequest', member('Bình', '4000000001')),
      { recalled: false, state: 'friend', buttons: ['Nhắn tin'] });
  });
});

const PHONE = { groupQuery: '', groupId: '', name: 'Phúc', uid: 'p:0901234567', phone: '0901234567' };

test('by phone: send, pending, recall, and a chat without actions', async () => {
  await withPage({ confirm: true }, async (page) => {
    assert.deepEqual(await ok(page, 'addFriendByPhone', { ...PHONE, message: 'Chào Phúc' }), { sent: true, matched: 'Phúc' });
    assert.deepEqual((await state(page)).invites, [{ id: '5000000004', message: 'Chào Phúc', typed: 'Chào Phúc' }]);
    assert.deepEqual(await ok(page, 'addFriendByPhone', { ...PHONE, message: 'x' }),
      { sent: false, already: 'pending', matched: 'Phúc' });
    assert.deepEqual(await ok(page, 'recallFriendRequestByPhone', PHONE), { recalled: true, state: 'not_pending' });
    assert.deepEqual(await ok(page, 'recallFriendRequestByPhone', PHONE), { recalled: false, state: 'not_pending' });
  });
  await withPage({ stripActions: false }, async (page) => {
    assert.deepEqual(await ok(page, 'addFriendByPhone', { ...PHONE, message: 'x' }), { sent: false, already: 'none', matched: 'Phúc' });
    assert.deepEqual(await ok(page, 'recallFriendRequestByPhone', PHONE), { recalled: false, state: 'unknown' });
  });
  // a recalled message in the chat is no pending request
  await withPage({ strangerBubble: 'Tin nhắn đã được thu hồi' }, async (page) => {
    assert.deepEqual(await ok(page, 'recallFriendRequestByPhone', PHONE), { recalled: false, state: 'not_pending' });
    assert.deepEqual(await ok(page, 'addFriendByPhone', { ...PHONE, message: 'x' }), { sent: true, matched: 'Phúc' });
  });
  await withPage({}, async (page) => {
    const bad = await call(page, 'addFriendByPhone', { ...PHONE, phone: '12345' });
    assert.equal(bad.ok, false);
    assert.match(bad.data, /số điện thoại không hợp lệ/);
  });
});

test('recallAllPending: every row, a stuck row, a missing confirm button, and cancel', async () => {
  const rows = [{ id: 'a', name: 'An' }, { id: 'b', name: 'Bình', nameless: true }, { id: 'c', name: 'Chi' }];
  await withPage({ sentList: rows, confirm: true }, async (page) => {
    const r = await ok(page, 'recallAllPending', null);
    assert.deepEqual(r, { recalled: 3, names: ['An', 'Bình', 'Chi'], emptyAfter: true });
    assert.deepEqual((await state(page)).recalls, ['a', 'b', 'c']);
    assert.equal(await page.evaluate(() => !!document.querySelector('#conversationList')), true, 'back on Tin nhắn');
    // nothing left: an empty run
    assert.deepEqual(await ok(page, 'recallAllPending', null), { recalled: 0, names: [], emptyAfter: true });
  });
  await withPage({ sentList: [{ id: 'a', name: 'An' }, { id: 'b', name: 'Bình', stuck: true }] }, async (page) => {
    const r = await call(page, 'recallAllPending', null);
    assert.equal(r.ok, false);
    assert.match(r.data, /Zalo không thu hồi được lời mời của Bình \(đã thu hồi 1\)/);
  });
  await withPage({ sentList: rows, confirm: true, confirmWithoutButton: true }, async (page) => {
    const r = await call(page, 'recallAllPending', null);
    assert.equal(r.ok, false);
    assert.match(r.data, /không thấy nút xác nhận thu hồi/);
  });
  await withPage({ sentList: rows }, async (page) => {
    // a cancel left from before does not stop a new run; one during the run does
    assert.equal(await ok(page, 'cancelTask', null), true);
    await page.evaluate(() => {
      const push = window.__recalls.push.bind(window.__recalls);
      window.__recalls.push = (...a) => { window.__za.__handle('cancel-1', 'cancelTask', null); return push(...a); };
    });
    const r = await call(page, 'recallAllPending', null);
    assert.equal(r.ok, false);
    assert.match(r.data, /Đã huỷ/);
    assert.deepEqual((await state(page)).recalls, ['a']);
  });
});

test('recallAllPending: a stop pressed for the run that is starting is kept', async () => {
  const rows = [{ id: 'a', name: 'An' }, { id: 'b', name: 'Bình' }];
  await withPage({ sentList: rows }, async (page) => {
    // pressed while the run waited for the page: it reaches the page first
    assert.equal(await ok(page, 'cancelTask', { runId: 'run-2' }), true);
    const r = await call(page, 'recallAllPending', { runId: 'run-2' });
    assert.equal(r.ok, false);
    assert.match(r.data, /Đã huỷ/);
    assert.deepEqual((await state(page)).recalls, []);
    // a stop meant for an earlier run, or naming none, is a leftover
    for (const left of [{ runId: 'run-2' }, null]) {
      assert.equal(await ok(page, 'cancelTask', left), true);
      await page.evaluate(() => { window.__recalls.length = 0; });
      const again = await call(page, 'recallAllPending', { runId: 'run-3' });
      assert.equal(again.ok, true, again.data);
    }
  });
});

test('recallAllPending: no contacts tab', async () => {
  const cfg = chatConfig();
  await withPage({}, async (page) => {
    await page.evaluate(() => document.querySelector('[title="Danh bạ"]').remove());
    const r = await call(page, 'recallAllPending', null);
    assert.equal(r.ok, false);
    assert.match(r.data, /không mở được tab Danh bạ/);
  }, cfg);
});

test('friendIds without a page database answers an empty list', async () => {
  await withPage({}, async (page) => {
    assert.deepEqual(await ok(page, 'friendIds', null), []);
  });
});
