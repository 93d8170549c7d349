// Pure logic of the contacts, send, jobs and settings tabs. The runner's zone
// is set to New York so that typed times prove to be read at UTC+7.
process.env.TZ = 'America/New_York';
import { afterAll, describe, expect, it } from 'vitest';
import type { Batch, Contact, SendStatus } from '../../src/api/types';
import {
  EXCLUDED_TAG,
  NO_FILTERS,
  buildTargets,
  matches,
  memberImportText,
  mergeMembers,
  mergePhones,
  phoneImportText,
  recipientCountText,
  shownRows,
  tagInfo,
} from '../../src/tabs/contacts/model';
import { campaignLine, campaignState, isRunnable, resultText, retryText, runNowText, sentText, statusText, type Waiting } from '../../src/tabs/jobs/model';
import {
  calendarDescription,
  calendarRefusal,
  calendarResultText,
  nowResultText,
  parseWhen,
  roundStarts,
  type Calendar,
} from '../../src/tabs/send/rounds';
import { expandGroups } from '../../src/tabs/send/split';
import { applyForm, formOf } from '../../src/tabs/settings/safe';

afterAll(() => {
  delete process.env.TZ;
});

const utc = (s: string) => Date.parse(s) / 1000;
const cal = (c: Partial<Calendar>): Calendar => ({
  mode: 'daily',
  startDate: '',
  endDate: '',
  sendTime: '08:00',
  weekdays: [1, 3, 5],
  monthDay: 1,
  ...c,
});

describe('typed times at UTC+7', () => {
  it('runs in a zone other than UTC+7', () => {
    expect(new Date(2024, 0, 1).getTimezoneOffset()).toBe(300);
  });
  it('reads the local date-time input as UTC+7 wall time', () => {
    expect(parseWhen('2024-01-01T10:30')).toBe(utc('2024-01-01T03:30:00Z'));
    expect(parseWhen('2024-03-10T02:30')).toBe(utc('2024-03-09T19:30:00Z')); // New York's DST night
    expect(parseWhen('')).toBeNull();
  });
});

describe('round starts', () => {
  const cases: [string, Partial<Calendar>, string[] | number][] = [
    ['daily, three days', { startDate: '2024-01-01', endDate: '2024-01-03' }, ['2024-01-01T01:00Z', '2024-01-02T01:00Z', '2024-01-03T01:00Z']],
    ['weekly keeps the start weekday', { mode: 'weekly', startDate: '2024-01-03', endDate: '2024-01-24' }, ['2024-01-03T01:00Z', '2024-01-10T01:00Z', '2024-01-17T01:00Z', '2024-01-24T01:00Z']],
    ['weekdays, only Sunday, Monday to Sunday', { mode: 'weekdays', weekdays: [0], startDate: '2024-01-01', endDate: '2024-01-07' }, ['2024-01-07T01:00Z']],
    ['weekdays at 06:00 count the UTC+7 day', { mode: 'weekdays', weekdays: [1], sendTime: '06:00', startDate: '2024-01-01', endDate: '2024-01-02' }, ['2023-12-31T23:00Z']],
    ['monthly 31 clamps to short months', { mode: 'monthly', monthDay: 31, sendTime: '09:00', startDate: '2024-01-15', endDate: '2024-04-15' }, ['2024-01-31T02:00Z', '2024-02-29T02:00Z', '2024-03-31T02:00Z']],
    ['monthly before the start day goes to next month', { mode: 'monthly', monthDay: 5, startDate: '2024-12-10', endDate: '2025-02-05' }, ['2025-01-05T01:00Z', '2025-02-05T01:00Z']],
    ['end before start gives none', { startDate: '2024-01-03', endDate: '2024-01-01' }, []],
    ['missing date gives none', { startDate: '2024-01-03' }, []],
    ['daily stops at 2000 rounds', { startDate: '2020-01-01', endDate: '2030-01-01' }, 2000],
  ];
  it.each(cases)('%s', (_name, c, want) => {
    const got = roundStarts(cal(c));
    if (typeof want === 'number') {
      expect(got.length).toBe(want);
      expect(got[1] - got[0]).toBe(86_400);
    } else expect(got).toEqual(want.map((s) => utc(s.replace('Z', ':00Z'))));
    expect(got.every(Number.isInteger)).toBe(true);
  });

  it('refuses in order and describes the modes', () => {
    expect(calendarRefusal(cal({}), [])).toBe('Chọn ngày bắt đầu cho lịch lặp');
    expect(calendarRefusal(cal({ startDate: '2024-01-02' }), [])).toBe('Chọn ngày kết thúc cho lịch lặp');
    expect(calendarRefusal(cal({ startDate: '2024-01-02', endDate: '2024-01-03', sendTime: '' }), [])).toBe('Chọn giờ gửi');
    expect(calendarRefusal(cal({ startDate: '2024-01-02', endDate: '2024-01-01' }), [])).toBe('Ngày kết thúc phải từ ngày bắt đầu trở đi');
    expect(calendarRefusal(cal({ mode: 'weekdays', weekdays: [], startDate: '2024-01-01', endDate: '2024-01-02' }), [])).toBe(
      'Chọn ít nhất một thứ trong tuần',
    );
    expect(calendarRefusal(cal({ mode: 'weekdays', weekdays: [0], startDate: '2024-01-01', endDate: '2024-01-02' }), [])).toBe(
      'Khoảng thời gian không tạo ra lượt gửi nào',
    );
    expect(calendarDescription(cal({ mode: 'weekdays', weekdays: [0, 5, 1] }))).toBe(
      'Gửi lúc 08:00 vào T2, T6, CN hằng tuần, từ ngày bắt đầu đến hết ngày kết thúc.',
    );
    expect(calendarDescription(cal({ mode: 'weekdays', weekdays: [] }))).toContain('(chưa chọn thứ)');
    expect(calendarDescription(cal({ mode: 'monthly', monthDay: 40 }))).toContain('vào ngày 31 (tháng ngắn hơn');
    expect(calendarResultText(6, 3, 'daily', ', bỏ qua 1 liên hệ loại trừ')).toBe(
      'Đã tạo 6 lệnh gửi (3 lượt theo ngày, bỏ qua 1 liên hệ loại trừ)',
    );
    expect(nowResultText(6, 3, '')).toBe('Đã tạo 6 lệnh gửi (3 lần). Theo dõi ở tab Lịch gửi.');
    expect(nowResultText(2, 1, '')).toBe('Đã tạo 2 lệnh gửi. Theo dõi ở tab Lịch gửi.');
  });
});

const row = (id: string, extra: Partial<Contact> = {}): Contact => ({
  accountId: 'a',
  id,
  kind: 'friend',
  name: id,
  avatar: null,
  tags: [],
  ...extra,
});

describe('contact list', () => {
  const rows = [
    row('f1', { name: 'An  Nguyễn', lastMsgAt: 100 }),
    row('f2', { name: 'Bình', pinned: true, tags: ['vip'] }),
    row('g1', { name: 'Nhóm Bán Hàng', kind: 'group', lastMsgAt: 300, excluded: true }),
    row('m1', { name: 'Chi', kind: 'member', viaGroupId: 'g1', viaGroupName: 'Nhóm Bán Hàng' }),
    row('p:0901', { name: 'Dũng', kind: 'phone', phone: '0901' }),
  ];
  it('filters by kind, tag, exclusion and collapsed lower-cased text', () => {
    const ids = (f: Partial<typeof NO_FILTERS>) => rows.filter((r) => matches(r, { ...NO_FILTERS, ...f })).map((r) => r.id);
    expect(ids({ text: '  an   nguyễn ' })).toEqual(['f1']);
    expect(ids({ kind: 'group' })).toEqual(['g1']);
    expect(ids({ tag: 'vip' })).toEqual(['f2']);
    expect(ids({ tag: EXCLUDED_TAG })).toEqual(['g1']);
    expect(ids({ kind: 'phone', text: 'dũng' })).toEqual(['p:0901']);
  });
  it('orders recent rows pinned first, then newest, then by name', () => {
    expect(shownRows(rows, NO_FILTERS).map((r) => r.id)).toEqual(['f2', 'g1', 'f1', 'm1', 'p:0901']);
    expect(shownRows(rows, { ...NO_FILTERS, order: 'name' }).map((r) => r.id)).toEqual(rows.map((r) => r.id));
  });
  it('counts recipients and tags', () => {
    expect(recipientCountText(rows)).toBe('4 người, 1 nhóm');
    expect(recipientCountText([rows[2]])).toBe('1 nhóm');
    expect(recipientCountText([])).toBe('0 người nhận');
    expect(tagInfo(rows)).toEqual({ tags: ['vip'], excluded: 1 });
  });
  it('builds targets of distinct, not excluded ids in list order', () => {
    const sel = new Set(['p:0901', 'g1', 'm1', 'f1']);
    expect(buildTargets([...rows, row('f1')], sel)).toEqual([
      { id: 'f1', name: 'An  Nguyễn' },
      { id: 'm1', name: 'Chi', viaGroupId: 'g1', viaGroupName: 'Nhóm Bán Hàng' },
      { id: 'p:0901', name: 'Dũng', phone: '0901' },
    ]);
  });
});

describe('imports', () => {
  const members = [
    { uid: 'u1', name: 'Lan', groupId: 'g1', groupName: 'Nhóm A' },
    { uid: 'u2', name: '', groupId: 'g1', groupName: 'Nhóm A' },
    { uid: 'u1', name: 'Lan (lặp)', groupId: 'g1', groupName: 'Nhóm A' },
    { uid: 'f1', name: 'Đã có', groupId: 'g1', groupName: 'Nhóm A' },
  ];
  it('adds a member once, skipping listed ids and repeats within the file', () => {
    const m = mergeMembers('a', ['f1'], members);
    expect(m.added.map((r) => [r.id, r.name, r.kind, r.viaGroupName, r.source])).toEqual([
      ['u1', 'Lan', 'member', 'Nhóm A', 'csv'],
      ['u2', 'u2', 'member', 'Nhóm A', 'csv'],
    ]);
    expect(m.skipped).toBe(2);
    expect(memberImportText(2, 2)).toBe('Đã thêm 2 thành viên từ file, bỏ qua 2 người đã có trong danh sách');
    // a file whose every id is listed adds nothing and skips every row
    const again = mergeMembers('a', ['u1', 'u2', 'f1'], members);
    expect([again.added.length, again.skipped]).toEqual([0, 4]);
  });
  it('adds phones as p:{phone}, counting listed and repeated numbers', () => {
    const r = { targets: [{ phone: '0901', name: 'Dũng' }, { phone: '0902', name: '' }, { phone: '0902', name: 'X' }], invalid: 3 };
    const m = mergePhones('a', ['p:0901'], r);
    expect(m.added.map((x) => [x.id, x.name, x.phone])).toEqual([['p:0902', '0902', '0902']]);
    expect(m.skipped).toBe(2);
    expect(phoneImportText(1, 2, 3)).toBe(
      'Đã thêm 1 số điện thoại từ file, 2 số đã có, bỏ 3 dòng không phải số hợp lệ. Zalo giới hạn tìm theo số, xem mục Giờ gửi an toàn.',
    );
    expect(phoneImportText(1, 0, 0)).toBe('Đã thêm 1 số điện thoại từ file. Zalo giới hạn tìm theo số, xem mục Giờ gửi an toàn.');
  });
});

describe('per-member split', () => {
  const g1 = row('g1', { kind: 'group', name: 'Nhóm A' });
  const g2 = row('g2', { kind: 'group', name: 'Nhóm B' });
  const g3 = row('g3', { kind: 'group', name: 'Cộng đồng' });
  const lists: Record<string, { uid: string | null; name: string }[]> = {
    g1: [{ uid: 'u1', name: 'Lan' }, { uid: null, name: 'Không ID' }, { uid: 'f1', name: 'Bạn' }],
    g2: [{ uid: 'u1', name: 'Lan' }, { uid: 'u2', name: 'Minh' }],
    g3: [],
  };
  it('messages a member of two groups once, through the first group', async () => {
    const empty: string[] = [];
    const lines: string[] = [];
    const out = await expandGroups([{ id: 'f1', name: 'Bạn' }, { id: 'g1', name: 'Nhóm A' }], [g1, g2, g3], {
      listMembers: async (g) => lists[g.id],
      reading: (_g, l) => lines.push(l),
      empty: (_g, t) => empty.push(t),
    });
    expect(out).toEqual([
      { id: 'f1', name: 'Bạn' },
      { id: 'u1', name: 'Lan', viaGroupId: 'g1', viaGroupName: 'Nhóm A' },
      { id: 'u2', name: 'Minh', viaGroupId: 'g2', viaGroupName: 'Nhóm B' },
    ]);
    expect(lines[0]).toBe('Đang đọc thành viên "Nhóm A"');
    expect(empty).toEqual(['Nhóm "Cộng đồng": không đọc được thành viên nào (cộng đồng ẩn danh sách?)']);
  });
  it('fails as a whole when a listing fails', async () => {
    const hooks = { listMembers: () => Promise.reject('list_group_members: not built yet'), reading() {}, empty() {} };
    await expect(expandGroups([], [g1], hooks)).rejects.toBe('list_group_members: not built yet');
  });
});

const batch = (b: Partial<Batch>): Batch => ({
  id: 'b',
  accountId: 'a',
  name: 'C',
  createdAt: 0,
  total: 0,
  pending: 0,
  running: 0,
  done: 0,
  failed: 0,
  cancelled: 0,
  nextRunAt: null,
  ...b,
});

describe('jobs texts', () => {
  it.each([
    [{ status: 'failed', attempts: 3, error: 'Không mở được chat\nchi tiết' }, 'Lỗi sau 3 lần thử: Không mở được chat'],
    [{ status: 'failed', attempts: 1, error: 'Hết giờ' }, 'Hết giờ'],
    [{ status: 'done', attempts: 1, error: null }, 'Đã gửi'],
    [{ status: 'pending', attempts: 1, error: 'Trang chưa sẵn sàng\ndòng hai' }, 'Lỗi lần 1, sẽ thử lại (tối đa 2 lần): Trang chưa sẵn sàng'],
    [{ status: 'pending', attempts: 0, error: 'Gián đoạn khi app tắt, sẽ gửi lại' }, 'Gián đoạn khi app tắt, sẽ gửi lại'],
    [{ status: 'cancelled', attempts: 0, error: null }, ''],
    // the page engine's "Error: " is not shown
    [{ status: 'failed', attempts: 1, error: 'Error: Không tìm thấy ô soạn tin\n    at send (bridge.js:1:2)' }, 'Không tìm thấy ô soạn tin'],
    [{ status: 'failed', attempts: 2, error: 'TypeError: x is null' }, 'Lỗi sau 2 lần thử: x is null'],
    [{ status: 'pending', attempts: 1, error: 'Error: Hết giờ' }, 'Lỗi lần 1, sẽ thử lại (tối đa 2 lần): Hết giờ'],
    // a job held for its page says why it waits
    [
      { status: 'pending', attempts: 0, error: 'Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)' },
      'Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)',
    ],
  ])('result of %o', (j, want) => expect(resultText(j)).toBe(want));

  it.each([
    [
      { opened: { via: 'search', query: 'Lan', matched: 'Chị Lan', verified: true }, sent: true, via: 'button', images: 0 },
      'Trang Zalo đã gửi tin (bấm nút Gửi)\nMở hội thoại: tìm theo tên "Lan" (thấy "Chị Lan")',
    ],
    [
      { opened: { via: 'phone', phone: '0912345601', matched: 'Minh', stranger: true }, sent: true, via: 'enter', images: 2, split: true },
      'Trang Zalo đã gửi tin (phím Enter)\nKèm 2 ảnh, gửi riêng trước phần chữ\nMở hội thoại: tìm theo số 0912345601 (thấy "Minh"), người lạ (chưa kết bạn)',
    ],
    [{ opened: { via: 'group', groupId: 'g1', name: 'Nhóm A', uid: 'u' }, sent: true, via: 'button', images: 1 }, 'Trang Zalo đã gửi tin (bấm nút Gửi)\nKèm 1 ảnh\nMở hội thoại: qua nhóm "Nhóm A"'],
    [{ opened: { via: 'convrow', targetId: 't', verified: true }, sent: true }, 'Trang Zalo đã gửi tin\nMở hội thoại: từ danh sách hội thoại'],
    // anything else is shown as stored
    [{ ok: true }, '{"ok":true}'],
    ['không phải JSON', 'không phải JSON'],
    [null, 'null'],
  ])('the page answer of a sent job %#', (answer, want) => {
    expect(sentText(typeof answer === 'string' ? answer : JSON.stringify(answer))).toBe(want);
  });

  it('statuses in Vietnamese', () => {
    expect(['pending', 'running', 'done', 'failed', 'cancelled'].map((s) => statusText(s))).toEqual(['Chờ gửi', 'Đang gửi', 'Đã gửi', 'Lỗi', 'Đã huỷ']);
    // taken, but nothing handed to the page yet: not being sent
    expect(statusText('running', true)).toBe('Chờ trang');
  });

  const T0 = utc('2024-01-01T03:00:00Z');
  const st = (s: Partial<SendStatus>) => ({ paused: false, quietNow: false, capped: false, ...s }) as SendStatus;
  const calm: Waiting = { status: st({}), held: false, now: T0 };
  it.each<[string, Partial<Batch>, Waiting, { text: string | RegExp; cls: string }]>([
    ['a job at its page', { running: 1, atPage: 1, pending: 2 }, calm, { text: 'Đang gửi', cls: 'warn' }],
    // a job taken that still waits for its page is not being sent
    ['a job waiting for its page', { running: 1, atPage: 0, pending: 2, nextRunAt: T0 + 3600 }, calm, { text: 'Chờ · đang chờ trang sẵn sàng', cls: '' }],
    ['only a job waiting for its page', { running: 1, atPage: 0 }, calm, { text: 'Chờ · đang chờ trang sẵn sàng', cls: '' }],
    ['a job waiting for its page, paused', { running: 1, atPage: 0 }, { ...calm, status: st({ paused: true }) }, { text: 'Chờ · lịch gửi đang tạm dừng', cls: '' }],
    ['due later', { pending: 2, nextRunAt: T0 + 3600 }, calm, { text: /^Chờ · tiếp theo .*11:00/, cls: '' }],
    // a time already past is never shown as the next one
    ['due already', { pending: 2, nextRunAt: T0 - 60 }, calm, { text: 'Chờ · đã đến giờ, đang chờ gửi', cls: '' }],
    ['held for its page', { pending: 2, nextRunAt: T0 - 60 }, { ...calm, held: true }, { text: 'Chờ · đang chờ trang sẵn sàng', cls: '' }],
    ['paused', { pending: 2, nextRunAt: T0 + 60 }, { ...calm, status: st({ paused: true }) }, { text: 'Chờ · lịch gửi đang tạm dừng', cls: '' }],
    ['quiet hours', { pending: 2, nextRunAt: T0 - 60 }, { ...calm, status: st({ quietNow: true }) }, { text: 'Chờ · đang trong giờ im lặng', cls: '' }],
    ['capped', { pending: 2, nextRunAt: T0 - 60 }, { ...calm, status: st({ capped: true }) }, { text: 'Chờ · đã gửi đủ số tin hôm nay', cls: '' }],
    ['finished with errors', { failed: 1, done: 3 }, calm, { text: 'Xong, 1 lỗi', cls: 'err' }],
    ['all sent', { done: 3 }, calm, { text: 'Đã gửi xong', cls: 'ok' }],
    // ended by a cancel: never green "sent"
    ['one sent, the rest cancelled', { done: 1, cancelled: 5 }, calm, { text: 'Đã huỷ · 1 đã gửi', cls: '' }],
    ['cancelled with errors', { done: 1, failed: 2, cancelled: 5 }, calm, { text: 'Đã huỷ · 1 đã gửi · 2 lỗi', cls: 'err' }],
    ['all cancelled', { cancelled: 3 }, calm, { text: 'Đã huỷ', cls: '' }],
  ])('campaign state: %s', (_what, b, w, want) => {
    const got = campaignState(batch(b), w);
    expect(got.cls).toBe(want.cls);
    if (typeof want.text === 'string') expect(got.text).toBe(want.text);
    else expect(got.text).toMatch(want.text);
  });

  it('the line of a mixed campaign', () => {
    const line = campaignLine(batch({ total: 10, done: 4, failed: 1, pending: 3, cancelled: 2 }));
    expect(line.map(([t]) => t).join('')).toBe('4/10 đã gửi · 1 lỗi · 3 chờ · 2 huỷ · 70%');
    expect(line.filter(([, err]) => err).map(([t]) => t)).toEqual([' · 1 lỗi']);
    expect(campaignLine(batch({})).map(([t]) => t).join('')).toBe('0/0 đã gửi · 0%');
    // a job waiting for its page is one not sent yet; one at its page is not
    expect(campaignLine(batch({ total: 5, done: 1, pending: 2, running: 2, atPage: 1 })).map(([t]) => t).join('')).toBe('1/5 đã gửi · 3 chờ · 20%');
  });

  it('runnable jobs and action texts', () => {
    expect(['pending', 'failed', 'done', 'running', 'cancelled'].map((status) => isRunnable({ status }))).toEqual([
      true, true, true, false, false,
    ]);
    expect(runNowText(0, false)).toBe('Không có lệnh nào chạy được (lệnh đang chạy hoặc đã huỷ thì bỏ qua)');
    expect(runNowText(2, true)).toBe('Đã đưa 2 lệnh lên chạy ngay, nhưng bộ lập lịch đang tạm dừng — bấm "Tiếp tục" để gửi');
    expect(retryText(3, false)).toBe('Đang gửi lại 3 lệnh lỗi');
    expect(retryText(3, true)).toBe('Đã đưa 3 lệnh lỗi vào hàng chờ, bộ lập lịch đang tạm dừng');
  });
});

describe('safe-sending form', () => {
  it('replaces only its own fields of the record read at save time', () => {
    const opened = { schedulerPaused: false, hiddenPin: '', quietEnabled: false, quietFrom: '22:00', quietTo: '07:00', dailyCap: 0, phoneDailyCap: 0, fbDailyCap: 0, autoReplyEnabled: true, fbUserAgent: null };
    const form = { ...formOf(opened), quietEnabled: true, dailyCap: '2.7', phoneDailyCap: '-3', fbDailyCap: '' };
    const now = { ...opened, hiddenPin: '1234', schedulerPaused: true };
    expect(applyForm(now, form)).toEqual({ ...now, quietEnabled: true, dailyCap: 2, phoneDailyCap: 0, fbDailyCap: 0 });
  });
});
