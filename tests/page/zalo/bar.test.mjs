// The quick-reply bar and the conversation bar on a small chat page: where
// they sit, what they draw from the core's hooks, the events they send, the
// two popovers, the toast and fillComposer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, ok, events, pauseClock } from '../harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const A = { id: '2000000001', name: 'An Nguyễn' };
const B = { id: '2000000007', name: 'Bảo' };
const MARKUP = '<img src=x onerror="window.__pwned=1">';

const open = (cfg = {}, opts = {}) => openPage(browser, { convs: [A, B], ...cfg }, { fixture: 'bar-fixture.js', ...opts });
const fx = (page, fn, ...args) => page.evaluate(([fn, args]) => window.__fx[fn](...args), [fn, args]);
const za = (page, fn, arg) => page.evaluate(([fn, arg]) => window.__za[fn](arg), [fn, arg]);
// Runs window[obj][fn](...args) as WebKit would: no blur for a focused
// element that is removed (Chromium sends one; it is held back here).
const withoutBlur = (page, obj, fn, ...args) => page.evaluate(([obj, fn, args]) => {
  const stop = (e) => e.stopImmediatePropagation();
  window.addEventListener('blur', stop, true);
  try { window[obj][fn](...args); } finally { window.removeEventListener('blur', stop, true); }
}, [obj, fn, args]);
const waitEvents = (page, kind, n) => page.waitForFunction(([k, n]) => window.__calls
  .filter((c) => c.cmd === 'bridge_event' && c.args.kind === k).length >= n, [kind, n], { timeout: 60000 });
// Waits for the bar's next round over the page (every 400 ms of the page's
// time, whenever the machine gets to it): the head bar, hidden here, is
// shown again by that round, which also reads the header anew.
const nextHeadRound = async (page) => {
  await page.evaluate(() => { document.getElementById('za-head').style.display = 'none'; });
  await page.waitForFunction(() => document.getElementById('za-head').style.display === 'flex', null, { timeout: 60000 });
};

// What the bars show: texts, disabled flags and classes of their children.
const quickBar = (page) => page.evaluate(() => {
  const b = document.getElementById('za-quick');
  if (!b) return null;
  return {
    shown: b.style.display !== 'none',
    beforeToolbar: b.nextElementSibling !== null && b.nextElementSibling.classList.contains('chat-box-bar'),
    items: Array.from(b.children).map((c) => [c.className, c.textContent, c.title]),
  };
});
const headBar = (page) => page.evaluate(() => {
  const b = document.getElementById('za-head');
  if (!b) return null;
  return {
    shown: b.style.display !== 'none',
    afterHeader: b.previousElementSibling !== null && b.previousElementSibling.tagName === 'HEADER',
    items: Array.from(b.children).map((c) => (c.tagName === 'BUTTON' ? [c.className, c.textContent, c.disabled] : [c.className, c.textContent])),
  };
});
const toastNow = (page) => page.evaluate(() => {
  const t = document.getElementById('za-toast');
  return t ? { text: t.textContent, err: t.classList.contains('za-err'), shown: t.style.display !== 'none' } : null;
});
// The last toast's text and style (it may already have hidden again on a busy machine).
const lastToast = async (page) => {
  const t = await toastNow(page);
  return t && { text: t.text, err: t.err };
};
const noMarkup = (page) => page.evaluate(() => document.querySelectorAll('#za-quick img, #za-head img, .za-pop img, #za-toast img').length === 0 && !window.__pwned);

function info(extra = {}) {
  return {
    id: A.id, name: A.name, note: '', autoReply: { mode: 'default' }, rules: [], templates: [],
    globalOn: true, excluded: false, tags: [], ...extra,
  };
}

// Opens A and waits for the bar to ask for it.
async function openA(page) {
  await fx(page, 'open', A.id, A.name);
  await waitEvents(page, 'thread-open', 1);
}

test('quick-reply bar: hint chip without templates, one chip per template, re-inserted after a re-render', async () => {
  const page = await open({ openAtStart: A });
  await page.waitForFunction(() => document.getElementById('za-quick')?.style.display === 'flex');
  const sched = ['za-chip za-sched za-pop-owner', '⏰ Gửi sau…', 'Lên lịch gửi nội dung đang soạn cho hội thoại này'];
  assert.deepEqual(await quickBar(page), {
    shown: true, beforeToolbar: true,
    items: [['za-label', 'Quorvane:', ''], sched, ['za-chip za-muted', 'chưa có mẫu tin (thêm ở tab Cài đặt → Mẫu tin nhắn)', '']],
  });

  const long = 'x'.repeat(299) + '😀' + 'y';
  await za(page, 'setQuickReplies', [{ id: 't1', name: 'Chào', text: long }, { id: 't2', name: MARKUP }]);
  const drawn = await quickBar(page);
  assert.deepEqual(drawn.items.slice(2), [['za-chip', 'Chào', long.slice(0, 300)], ['za-chip', MARKUP, '']]);
  assert.ok(await noMarkup(page));

  await page.click('#za-quick .za-chip:text("Chào")');
  assert.deepEqual(await events(page, 'quick-reply'), [{ id: 't1', thread: A.name }]);

  // Not an array: back to the hint chip.
  await za(page, 'setQuickReplies', { id: 't1' });
  assert.equal((await quickBar(page)).items.length, 3);

  // No toolbar: hidden; Zalo renders its footer again: back before the new toolbar.
  await fx(page, 'dropToolbar');
  await page.waitForFunction(() => document.getElementById('za-quick')?.style.display === 'none');
  await fx(page, 'rerenderFooter');
  await page.waitForFunction(() => document.getElementById('za-quick')?.nextElementSibling?.classList.contains('chat-box-bar')
    && document.getElementById('za-quick').style.display === 'flex');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#za-quick').length), 1);
  await page.context().close();
});

test('conversation bar: one thread-open per conversation, placeholders until the core answers, ignores answers for another one', async () => {
  const page = await open();
  await page.waitForTimeout(200);
  assert.equal(await headBar(page), null); // no chat header yet
  await openA(page);
  await page.waitForFunction(() => document.getElementById('za-head')?.style.display === 'flex');
  assert.deepEqual(await headBar(page), {
    shown: true, afterHeader: true,
    items: [
      ['za-btn za-pop-owner', '🤖 Tự trả lời: …', true],
      ['za-btn', '📝 Ghi chú', true],
      ['za-btn', '📤 Xuất hội thoại', false],
    ],
  });

  // A rename of the header says nothing; an answer for another conversation changes nothing.
  await fx(page, 'rename', 'An N.');
  await za(page, 'setThreadInfo', info({ id: B.id }));
  await nextHeadRound(page);
  assert.deepEqual(await events(page, 'thread-open'), [{ id: A.id, name: A.name }]);
  assert.equal((await headBar(page)).items[0][2], true);

  await za(page, 'setThreadInfo', info({
    autoReply: { mode: 'on', source: 'rule', refId: 'r1', label: `luật "${MARKUP}"` },
    excluded: true, tags: ['VIP', MARKUP], note: '  địa chỉ:\n  12 Lê Lợi  ',
  }));
  assert.deepEqual((await headBar(page)).items, [
    ['za-btn za-pop-owner za-on', `🤖 Tự trả lời: bật: luật "${MARKUP}"`, false],
    ['za-btn za-on', '📝 Ghi chú •', false],
    ['za-btn', '📤 Xuất hội thoại', false],
    ['za-tag za-tag-off', '⛔ Không gửi'],
    ['za-tag', 'VIP'],
    ['za-tag', MARKUP],
    ['za-note-snip', 'địa chỉ: 12 Lê Lợi'],
  ]);
  assert.ok(await noMarkup(page));

  // Export uses the name the header shows now.
  await page.click('#za-head button:text("Xuất hội thoại")');
  assert.deepEqual(await events(page, 'export'), [{ id: A.id, name: 'An N.' }]);

  // refreshThread asks again for the open conversation.
  await za(page, 'refreshThread', null);
  assert.deepEqual(await events(page, 'thread-open'), [{ id: A.id, name: A.name }, { id: A.id, name: 'An N.' }]);

  // Another conversation: forgotten info, one new event.
  await fx(page, 'open', B.id, B.name);
  await waitEvents(page, 'thread-open', 3);
  await page.waitForTimeout(200);
  assert.deepEqual((await events(page, 'thread-open')).at(-1), { id: B.id, name: B.name });
  assert.equal((await events(page, 'thread-open')).length, 3);
  assert.equal((await headBar(page)).items[0][1], '🤖 Tự trả lời: …');
  await page.context().close();
});

test('auto-reply label by override and account switch', async () => {
  const page = await open({ openAtStart: A });
  await waitEvents(page, 'thread-open', 1);
  const cases = [
    [{ mode: 'default' }, true, 'theo luật chung', ''],
    [{}, false, 'theo luật chung (đang tắt)', ''],
    [{ mode: 'off', source: 'rule', refId: 'r1' }, true, 'tắt cho hội thoại này', ' za-off'],
    [{ mode: 'on', source: 'template', refId: 't1' }, true, 'bật: ?', ' za-on'],
    [{ mode: 'on', label: 'mẫu "Chào"' }, false, 'bật: mẫu "Chào"', ' za-on'],
  ];
  for (const [autoReply, globalOn, label, cls] of cases) {
    await za(page, 'setThreadInfo', info({ autoReply, globalOn }));
    const [first] = (await headBar(page)).items;
    assert.deepEqual(first, ['za-btn za-pop-owner' + cls, '🤖 Tự trả lời: ' + label, false], JSON.stringify(autoReply));
  }
  await page.context().close();
});

test('the bars hide without their anchors and come back; a hidden chat gets its id from the header', async () => {
  const page = await open();
  await fx(page, 'open', '6000000001', 'Bí Mật', false);
  await waitEvents(page, 'thread-open', 1);
  assert.deepEqual(await events(page, 'thread-open'), [{ id: '6000000001', name: 'Bí Mật' }]);
  await fx(page, 'dropHeader');
  await page.waitForFunction(() => document.getElementById('za-head')?.style.display === 'none');
  await fx(page, 'open', '6000000001', 'Bí Mật', false);
  await page.waitForFunction(() => document.getElementById('za-head')?.style.display === 'flex');
  // Zalo re-renders the header and drops the bar: it is put back and redrawn, without a new event.
  await fx(page, 'rerenderHeader');
  await page.waitForFunction(() => document.getElementById('za-head')?.previousElementSibling?.tagName === 'HEADER'
    && document.getElementById('za-head').children.length === 3);
  assert.equal((await events(page, 'thread-open')).length, 1);
  await page.context().close();
});

test('note editor: one save after typing stops, at once on blur, none for an unchanged text', async () => {
  const page = await open({ openAtStart: A }, { scale: 1 });
  await waitEvents(page, 'thread-open', 1);
  await za(page, 'setThreadInfo', info({ note: 'cũ' }));
  await page.click('#za-head .za-note-snip');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'za-note');
  assert.equal((await headBar(page)).items[1][1], '📝 Đóng ghi chú');
  await pauseClock(page);

  // Typing with pauses shorter than 900 ms saves nothing; the first pause of
  // 900 ms saves once.
  await page.keyboard.type(' m');
  assert.equal(await page.textContent('.za-note-status'), 'đang gõ…');
  await page.clock.runFor(899);
  await page.keyboard.type('ới');
  await page.clock.runFor(899);
  assert.deepEqual(await events(page, 'note-save'), []);
  await page.clock.runFor(1);
  assert.deepEqual(await events(page, 'note-save'), [{ id: A.id, name: A.name, text: 'cũ mới' }]);
  assert.match(await page.textContent('.za-note-status'), /^Đã lưu \d\d:\d\d$/);
  await page.clock.runFor(5000);
  assert.equal((await events(page, 'note-save')).length, 1);

  // Blur with the same text: nothing; with a change: at once.
  await page.click('#outside');
  await page.focus('#za-note');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await page.click('#outside');
  assert.deepEqual((await events(page, 'note-save')).at(-1), { id: A.id, name: A.name, text: 'cũ mới!' });
  await page.clock.runFor(5000);
  assert.equal((await events(page, 'note-save')).length, 2);

  // A save still pending when the conversation changes goes to the one edited.
  await page.focus('#za-note');
  await page.keyboard.type('?');
  await withoutBlur(page, '__fx', 'open', B.id, B.name);
  await waitEvents(page, 'note-save', 3);
  assert.deepEqual((await events(page, 'note-save')).at(-1), { id: A.id, name: A.name, text: 'cũ mới!?' });
  await page.context().close();
});

test('an answer of the core while the note is being typed keeps the typed text and saves it', async () => {
  const page = await open({ openAtStart: A }, { scale: 1 });
  await waitEvents(page, 'thread-open', 1);
  await za(page, 'setThreadInfo', info({ note: 'cũ' }));
  await page.click('#za-head button:text("Ghi chú")');
  await pauseClock(page);
  await page.keyboard.type(' mới');
  // refreshThread's answer arrives before the 900 ms of the save have passed.
  await page.clock.runFor(500);
  assert.deepEqual(await events(page, 'note-save'), []);
  await withoutBlur(page, '__za', 'setThreadInfo', info({ note: 'cũ', tags: ['VIP'] }));
  assert.equal(await page.inputValue('#za-note'), 'cũ mới');
  assert.deepEqual(await events(page, 'note-save'), [{ id: A.id, name: A.name, text: 'cũ mới' }]);
  await page.clock.runFor(5000);
  assert.equal((await events(page, 'note-save')).length, 1);
  await page.context().close();
});

test('auto-reply popover: choices from the info, refuses "on" with nothing to choose, sends the choice', async () => {
  const page = await open({ openAtStart: A });
  await waitEvents(page, 'thread-open', 1);
  await za(page, 'setThreadInfo', info());
  await page.click('#za-head .za-pop-owner');
  assert.equal(await page.textContent('.za-pop-title'), 'Tự trả lời cho An Nguyễn');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.za-pop option')).map((o) => [o.value, o.textContent])),
    [['', 'chưa có luật / mẫu nào']]);
  await page.check('.za-pop input[value="on"]');
  await page.click('.za-pop button:text("Lưu")');
  assert.deepEqual(await lastToast(page), { text: 'Chưa có luật hay mẫu để chọn (thêm ở tab Trả lời tự động / Cài đặt).', err: true });
  assert.equal(await page.locator('.za-pop').count(), 1);
  assert.deepEqual(await events(page, 'autoreply-set'), []);
  await page.click('.za-pop button:text("Đóng")');
  assert.equal(await page.locator('.za-pop').count(), 0);

  await za(page, 'setThreadInfo', info({
    autoReply: { mode: 'on', source: 'template', refId: 't2', label: 'mẫu "B"' },
    rules: [{ id: 'r1', label: MARKUP }], templates: [{ id: 't1', name: 'A' }, { id: 't2', name: 'B' }],
  }));
  await page.click('#za-head .za-pop-owner');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.za-pop optgroup')).map((g) => [g.label,
    Array.from(g.children).map((o) => [o.value, o.textContent])])), [
    ['Luật trả lời', [['rule:r1', MARKUP]]],
    ['Mẫu tin nhắn', [['tpl:t1', 'A'], ['tpl:t2', 'B']]],
  ]);
  assert.equal(await page.inputValue('.za-pop select'), 'tpl:t2');
  assert.equal(await page.isChecked('.za-pop input[value="on"]'), true);
  assert.ok(await noMarkup(page));
  await page.selectOption('.za-pop select', 'rule:r1');
  await page.click('.za-pop button:text("Lưu")');
  await page.click('#za-head .za-pop-owner');
  await page.check('.za-pop input[value="default"]');
  await page.click('.za-pop button:text("Lưu")');
  assert.deepEqual(await events(page, 'autoreply-set'), [
    { id: A.id, name: A.name, mode: 'on', source: 'rule', refId: 'r1' },
    { id: A.id, name: A.name, mode: 'default', source: 'template', refId: 't2' },
  ]);
  // A mousedown outside closes it, one on its owner does not.
  await page.click('#za-head .za-pop-owner');
  await page.dispatchEvent('#za-head .za-pop-owner', 'mousedown');
  assert.equal(await page.locator('.za-pop').count(), 1);
  await page.mouse.click(5, 790);
  assert.equal(await page.locator('.za-pop').count(), 0);
  await page.context().close();
});

test('send later: needs a text and a conversation, six presets, refuses a custom time too soon, sends whole seconds', async () => {
  const page = await open({ openAtStart: A });
  await waitEvents(page, 'thread-open', 1);
  await page.click('#za-quick .za-sched');
  assert.deepEqual(await lastToast(page), { text: 'Soạn nội dung trong ô chat trước, rồi bấm Gửi sau.', err: true });
  assert.equal(await page.locator('.za-pop').count(), 0);

  const body = 'Chào\u00a0An\n\n\n\nHẹn ' + 'x'.repeat(130);
  await fx(page, 'type', body);
  await page.click('#za-quick .za-sched');
  const text = 'Chào An\n\nHẹn ' + 'x'.repeat(130);
  assert.equal(await page.textContent('.za-pop-title'), 'Gửi sau cho An Nguyễn');
  assert.equal(await page.textContent('.za-pop .za-hint'), text.slice(0, 120) + '…');
  const presets = await page.evaluate(() => Array.from(document.querySelectorAll('.za-pop .za-grid button')).map((b) => [b.textContent, b.title]));
  assert.deepEqual(presets.map((p) => p[0]).filter((l) => !/^Tối (nay|mai) 20:00$/.test(l)),
    ['15 phút nữa', '1 giờ nữa', '3 giờ nữa', 'Sáng mai 08:00', 'Trưa mai 11:30']);
  assert.equal(presets.length, 6);
  for (const [, tip] of presets) assert.match(tip, /^\d\d:\d\d \d{1,2}\/\d{1,2}\/\d{4}$/);

  // Custom times: 10 s ahead is refused, garbage is refused.
  const setCustom = (v) => page.evaluate((v) => { document.querySelector('.za-pop input[type="datetime-local"]').value = v; }, v);
  const soon = await page.evaluate(() => {
    const d = new Date(Date.now() + 10000);
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  });
  await setCustom(soon);
  await page.click('.za-pop button:text("Lên lịch")');
  assert.equal((await toastNow(page)).text, 'Chọn một thời điểm trong tương lai');
  await setCustom('');
  await page.click('.za-pop button:text("Lên lịch")');
  assert.equal((await toastNow(page)).text, 'Giờ không hợp lệ');
  await setCustom('2031-05-04T09:07');
  await page.click('.za-pop button:text("Lên lịch")');
  const want = await page.evaluate(() => Math.floor(new Date(2031, 4, 4, 9, 7, 0).getTime() / 1000));
  assert.deepEqual(await events(page, 'schedule'), [{ id: A.id, name: A.name, text, runAt: want }]);
  assert.equal(await page.locator('.za-pop').count(), 0);

  // A preset: now + 15 min in whole seconds (the page's clock pinned); the
  // composer keeps its text until the core's toast.
  const now = new Date(2026, 5, 1, 10, 0, 30, 700);
  await page.clock.setFixedTime(now);
  await page.click('#za-quick .za-sched');
  await page.click('.za-pop .za-grid button:text("15 phút nữa")');
  assert.equal((await events(page, 'schedule'))[1].runAt, Math.floor(now.getTime() / 1000) + 900);
  assert.equal(await page.evaluate(() => document.getElementById('richInput').classList.contains('empty')), false);
  assert.deepEqual(await za(page, 'toast', { text: 'Đã lên lịch', ok: true, clearComposer: true }), { ok: true });
  assert.equal(await page.evaluate(() => document.getElementById('richInput').classList.contains('empty')), true);
  await page.context().close();
});

test('evening preset: "Tối nay" before 20:00, "Tối mai" from 20:00, all in the page\'s own time', async () => {
  const page = await open({ openAtStart: A });
  await waitEvents(page, 'thread-open', 1);
  await fx(page, 'type', 'hẹn');
  const cases = [
    [new Date(2026, 11, 15, 19, 59, 0), 'Tối nay 20:00', new Date(2026, 11, 15, 20, 0, 0)],
    [new Date(2026, 11, 15, 20, 0, 0), 'Tối mai 20:00', new Date(2026, 11, 16, 20, 0, 0)],
    [new Date(2026, 11, 31, 23, 30, 0), 'Tối mai 20:00', new Date(2027, 0, 1, 20, 0, 0)],
  ];
  for (const [now, label, at] of cases) {
    await page.clock.setFixedTime(now);
    await page.click('#za-quick .za-sched');
    const got = await page.evaluate(() => Array.from(document.querySelectorAll('.za-pop .za-grid button')).map((b) => b.textContent));
    assert.equal(got[3], label, String(now));
    await page.click(`.za-pop .za-grid button:text("${label}")`);
    assert.equal((await events(page, 'schedule')).at(-1).runAt, at.getTime() / 1000);
  }
  await page.context().close();
});

test('toast: text only, normal style without ok, a second one replaces the first and restarts the 4 s', async () => {
  const page = await open({}, { scale: 1 });
  assert.deepEqual(await ok(page, 'toast', { text: MARKUP }), { ok: true });
  assert.deepEqual(await toastNow(page), { text: MARKUP, err: false, shown: true });
  assert.ok(await noMarkup(page));
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const shown = () => document.getElementById('za-toast').style.display !== 'none';
    window.__za.toast({ text: 'một', ok: false });
    setTimeout(() => {
      window.__za.toast({ text: 'hai', ok: true });
      setTimeout(() => {
        const mid = [shown(), document.getElementById('za-toast').textContent, document.getElementById('za-toast').className];
        setTimeout(() => resolve([mid, shown()]), 2000);
      }, 3000);
    }, 2000);
  }));
  assert.deepEqual(seen, [[true, 'hai', ''], false]);
  await page.context().close();
});

test('fillComposer types the text into the composer and focuses it', async () => {
  const page = await open({ openAtStart: A });
  assert.deepEqual(await ok(page, 'fillComposer', { text: 'Chào An\ndòng 2' }), { ok: true });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('richInput').innerText, document.activeElement.id]),
    ['Chào An\ndòng 2', 'richInput']);
  await page.context().close();
});
