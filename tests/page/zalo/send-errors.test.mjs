// The error texts of opening and sending, one fixture switch per row, and the
// final texts the core's retry classification looks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, reopen, call, sent, BRIDGE, PNG_B64 } from '../harness.mjs';
import { chatConfig, GROUP } from '../chat-data.mjs';

// Substrings that end a job for good when the page's error holds them. The
// other four final texts ("đã bị xoá", "Không tìm thấy ảnh", "chưa đăng
// nhập", "vượt 40MB") come from the core.
export const FINAL_PAGE_TEXTS = [
  'không có kết quả tìm kiếm',
  'không thấy chat ẩn',
  'cần mã ẩn',
  'trong nhóm',
  'không có nút Nhắn tin',
  'nội dung trống',
  'không tìm thấy tài khoản Zalo',
  'số điện thoại không hợp lệ',
];

// Substrings of the errors that come after the send was pressed: the message
// may be out, so the core never sends such a job again by itself.
export const AFTER_SEND_TEXTS = [
  'không thấy tin ảnh mới trong hội thoại',
  'không thấy tin chữ mới trong hội thoại',
  'không thấy tin mới trong hội thoại',
  'đã gửi ảnh nhưng không gửi được phần chữ',
];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const IMG = [{ name: 'a.png', mime: 'image/png', b64: PNG_B64 }];
const viaGroup = (name, uid) => ({ viaGroupId: GROUP.id, viaGroupName: GROUP.name, query: name, targetId: uid, text: 'Chào' });

// [name, switches, params, error text, final?, messages that reached the chat]
// (final: never sent again by the core, for either reason above)
const ROWS = [
  ['empty text', {}, { query: 'An Nguyễn', targetId: '2000000001', text: '  \n ' }, 'nội dung trống', true, 0],
  ['phone with country code', {}, { phone: '+84901234567', text: 'x' }, 'số điện thoại không hợp lệ: +84901234567', true, 0],
  ['phone without a Zalo account', {}, { phone: '0909 999 999', text: 'x' },
    'không tìm thấy tài khoản Zalo cho số 0909999999 (không có Zalo, hoặc Zalo đã chặn tìm theo số hôm nay)', true, 0],
  ['phone result that opens no chat', { phoneNoComposer: true }, { phone: '0901234567', text: 'x' },
    'không mở được khung chat với số 0901234567', false, 0],
  ['member without a message button', {}, viaGroup('Dũng', '4000000003'), 'hồ sơ của Dũng không có nút Nhắn tin', true, 0],
  ['message button that opens no chat', { messageButtonBreaksChat: true }, viaGroup('Bình', '4000000001'),
    'không mở được khung chat với Bình', false, 0],
  ['message button that leaves the group chat open', { messageButtonNoSwitch: true }, viaGroup('Bình', '4000000001'),
    "mở nhầm hội thoại: tìm 'Bình' (ID 4000000001) nhưng Zalo mở 'Nhóm Bán Hàng' (ID g3000000001)", false, 0],
  ['group without a member control', { noMemberControl: true }, viaGroup('Bình', '4000000001'),
    'không mở được danh sách thành viên của nhóm Nhóm Bán Hàng', false, 0],
  ['member panel that never shows rows', { memberPanelNeverShows: true }, viaGroup('Bình', '4000000001'),
    'không mở được danh sách thành viên của nhóm Nhóm Bán Hàng', false, 0],
  ['member of that name with another id', {}, viaGroup('Bình', '4000000099'), 'có người tên này trong nhóm nhưng ID không khớp', true, 0],
  ['member not in the group', {}, viaGroup('Zed', '4000000098'), "không thấy 'Zed' trong nhóm Nhóm Bán Hàng (đã rời nhóm?)", true, 0],
  ['hidden chat without a PIN', {}, { query: 'Bí Mật', targetId: '6000000001', hidden: true, hiddenPin: '', text: 'x' },
    'chat ẩn cần mã ẩn (đặt ở tab Tài khoản)', true, 0],
  ['hidden chat not listed', {}, { query: 'Không Có', targetId: '6000000009', hidden: true, hiddenPin: '1234', text: 'x' },
    'không thấy chat ẩn: Không Có', true, 0],
  ['only result of that name carries another id', {}, { query: 'Minh Trần', targetId: '5000000009', text: 'x' },
    "có kết quả tên 'Minh Trần' nhưng ID không khớp 5000000009 (trùng tên? hãy đồng bộ lại danh bạ)", false, 0],
  ['no search result', {}, { query: 'Xyz', targetId: '5000000077', text: 'x' }, 'không có kết quả tìm kiếm cho: Xyz', true, 0],
  ['empty query matches nothing', {}, { query: '', text: 'x' }, 'không có kết quả tìm kiếm cho: ', true, 0],
  ['search result that opens another chat', { wrongOpen: { from: '5000000005', to: '5000000001' } },
    { query: 'Quân', targetId: '5000000005', text: 'x' },
    "mở nhầm hội thoại: tìm 'Quân' (ID 5000000005) nhưng Zalo mở 'Minh Trần' (ID 5000000001)", false, 0],
  ['conversation row click that did not switch', { stuckRows: ['2000000007'] }, { query: 'Bảo', targetId: '2000000007', text: 'x' },
    "mở nhầm hội thoại: tìm 'Bảo' (ID 2000000007) nhưng Zalo mở 'An Nguyễn' (ID 2000000001)", false, 0, { openAtStart: '2000000001' }],
  // A click that opens nothing leaves the chat open at start on screen: the
  // text must not go there, whichever way the wanted chat was looked up.
  ['phone result that opens nothing while another chat is open', { phoneNoComposer: true }, { phone: '0901234567', text: 'x' },
    "mở nhầm hội thoại: tìm '0901234567' (ID 5000000004) nhưng Zalo mở 'An Nguyễn' (ID 2000000001)", false, 0, { openAtStart: '2000000001' }],
  ['search result without a readable id that opens another chat', { wrongOpen: { from: '5000000003', to: '2000000001' } },
    { query: 'Lan', text: 'x' }, "mở nhầm hội thoại: tìm 'Lan' (ID ?) nhưng Zalo mở 'An Nguyễn' (ID 2000000001)", false, 0],
  ['hidden chat known only by name that opens another chat', { wrongOpen: { from: '6000000001', to: '2000000001' } },
    { query: 'Bí Mật', targetId: 'h:Bí Mật', hidden: true, hiddenPin: '1234', text: 'x' },
    "mở nhầm hội thoại: tìm 'Bí Mật' (ID ?) nhưng Zalo mở 'An Nguyễn' (ID 2000000001)", false, 0],
  ['no search box', { noSearchBox: true }, { query: 'Lan', text: 'x' }, 'không tìm thấy ô tìm kiếm', false, 0],
  ['no composer', { noComposer: true }, { query: 'Lan', text: 'x' }, 'không tìm thấy ô soạn tin (#richInput)', false, 0],
  ['text paste ignored', { ignoreTextPaste: true }, { query: 'Lan', text: 'x' }, 'không nhập được nội dung vào ô soạn tin', false, 0],
  ['image paste ignored', { ignoreImagePaste: true }, { query: 'Lan', images: IMG },
    'không đính kèm được ảnh (Zalo không nhận ảnh dán vào sau 3 lần thử)', false, 0],
  ['split: no image bubble', { noSendBubble: true }, { query: 'Lan', text: 'x', images: IMG, splitImages: true },
    'đã đính kèm ảnh nhưng không thấy tin ảnh mới trong hội thoại (có thể chưa gửi được)', true, 1],
  ['split: no text bubble', { noTextBubble: true }, { query: 'Lan', text: 'x', images: IMG, splitImages: true },
    'đã gửi ảnh nhưng không thấy tin chữ mới trong hội thoại (có thể chưa gửi được)', true, 2],
  ['split: the text cannot be typed after the pictures went out', { ignoreTextPaste: true },
    { query: 'Lan', text: 'x', images: IMG, splitImages: true },
    'đã gửi ảnh nhưng không gửi được phần chữ: không nhập được nội dung vào ô soạn tin', true, 1],
  ['no new bubble', { noSendBubble: true }, { query: 'Lan', text: 'x' },
    'đã soạn xong nhưng không thấy tin mới trong hội thoại (có thể chưa gửi được)', true, 1],
];

async function runRow(page, [, switches, params, , , , extra]) {
  await reopen(page, chatConfig(switches, extra || {}));
  return { reply: await call(page, 'sendMessage', params), sent: await sent(page) };
}

test('sendMessage error texts', async () => {
  // Four pages at a time; each row is independent.
  const results = new Array(ROWS.length);
  let next = 0;
  await Promise.all(Array.from({ length: 4 }, async () => {
    const page = await openPage(browser, {});
    while (next < ROWS.length) {
      const i = next++;
      results[i] = await runRow(page, ROWS[i]);
    }
    await page.context().close();
  }));
  ROWS.forEach(([name, , , text, final, reached], i) => {
    const { reply, sent: out } = results[i];
    assert.equal(reply.ok, false, name);
    // The whole stack text reaches the core: "Error: " and the message first.
    assert.ok(reply.data.startsWith(`Error: ${text}\n`), `${name}: ${reply.data.split('\n')[0]}`);
    const never = [...FINAL_PAGE_TEXTS, ...AFTER_SEND_TEXTS].some((s) => reply.data.includes(s));
    assert.equal(never, final, `${name}: final class`);
    assert.equal(out.length, reached, `${name}: messages sent`);
  });
});

test('each final text of the page occurs in a text the script throws', () => {
  const thrown = [...BRIDGE.matchAll(/throw new Error\((['`])((?:\\.|(?!\1)[^\\])*)\1/g)].map((m) => m[2]);
  assert.ok(thrown.length >= 20);
  for (const s of [...FINAL_PAGE_TEXTS, ...AFTER_SEND_TEXTS]) assert.ok(thrown.some((t) => t.includes(s)), s);
});
