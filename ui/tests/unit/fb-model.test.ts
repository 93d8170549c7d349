import { describe, expect, it } from 'vitest';
import { fbPageStatus } from '../../src/tabs/facebook/FacebookTab';
import { queueConfirmText } from '../../src/tabs/facebook/ComposeTab';
import {
  analyseTicked,
  buildCampaigns,
  campaignLine,
  campaignState,
  gapRange,
  groupCounts,
  groupTags,
  postsSummary,
  schedulerNotice,
  totalMinutes,
  visibleGroups,
  wholeAtLeast,
} from '../../src/tabs/facebook/model';
import { fmtAbs } from '../../src/lib/time';
import { fbAccount, group, NOW, post } from './fb-fixture';

describe('Facebook tab status line', () => {
  it.each([
    ['no status', null, 'Cửa sổ chưa mở · chưa chạy', 'muted'],
    ['window closed', { windowOpen: false, loggedIn: true, variant: 'comet' }, 'Cửa sổ chưa mở · giao diện React (Comet)', 'muted'],
    ['loading, unknown variant', { windowOpen: true, variant: 'x' }, 'Đang tải… · đang tải…', 'warn'],
    ['login page', { windowOpen: true, loginPage: true, variant: 'bloks' }, 'Đang chờ bạn đăng nhập trên trang · giao diện lite (Bloks)', 'warn'],
    ['checkpoint first', { windowOpen: true, checkpoint: true, unsupported: true, variant: 'mtouch' }, 'Facebook yêu cầu xác minh: làm theo hướng dẫn trên trang · giao diện cơ bản (mtouch)', 'err'],
    ['unsupported', { windowOpen: true, unsupported: true }, 'Facebook báo trình duyệt không hỗ trợ: chọn giao diện khác rồi Áp dụng · đang tải…', 'err'],
    // blocked wins the text, logged in wins the colour
    ['blocked while logged in', { windowOpen: true, loggedIn: true, blocked: true, variant: 'comet' }, 'Facebook báo tạm thời bị chặn · giao diện React (Comet)', 'ok'],
    ['logged in as a Page', { windowOpen: true, loggedIn: true, variant: 'comet', fbName: 'Shop Hoa', fbProfileKind: 'page' }, 'Đã đăng nhập · giao diện React (Comet) · đang dùng: Shop Hoa (trang)', 'ok'],
    ['name only while logged in', { windowOpen: true, loginPage: true, variant: 'comet', fbName: 'Lan' }, 'Đang chờ bạn đăng nhập trên trang · giao diện React (Comet)', 'warn'],
  ])('%s', (_, page, text, cls) => {
    expect(fbPageStatus(page as never)).toEqual({ text, cls });
  });
});

describe('group predicates and filters', () => {
  const acc = fbAccount();
  const rows = [
    group({ name: '  Chợ   Đồ Cũ  Hà Nội ', fbId: 'AbC99' }),
    group({ name: 'Nhóm khác', profileId: 'other' }),
    group({ name: 'Tìm thấy', source: 'search', joined: false }),
    group({ name: 'Trong file', source: 'import', joined: false, privacy: 'private' }),
  ];

  it('hides other profiles unless asked, then filters by source and by name or id', () => {
    const names = (f: Parameters<typeof visibleGroups>[2]) => visibleGroups(rows, acc, f).map((g) => g.name);
    expect(names({ showOther: false, source: 'all', text: '' })).toEqual([rows[0].name, 'Tìm thấy', 'Trong file']);
    expect(names({ showOther: true, source: 'joined', text: '' })).toEqual([rows[0].name, 'Nhóm khác']);
    expect(names({ showOther: false, source: 'all', text: ' chợ  đồ ' })).toEqual([rows[0].name]);
    expect(names({ showOther: false, source: 'all', text: 'abc9' })).toEqual([rows[0].name]);
    // without a profile id on the account nothing counts as another profile
    expect(visibleGroups(rows, fbAccount({ fbProfileId: null }), { showOther: false, source: 'all', text: '' }).length).toBe(4);
  });

  it('counts sources, the last read and other-profile rows', () => {
    const c = groupCounts([...rows, group({ syncedAt: NOW })], acc);
    expect(c).toEqual({ joined: 3, found: 1, fromFile: 1, lastRead: NOW, other: 1 });
  });

  it('tags a row in order', () => {
    const g = group({ profileId: 'other', privacy: 'private', members: '12K', source: 'import', joined: false, postable: false });
    expect(groupTags(g, acc).map((t) => t.text)).toEqual(['hồ sơ khác', 'riêng tư', '12K tv', 'từ file', 'chưa tham gia', '⛔ không đăng được']);
    expect(groupTags(group({ privacy: 'unknown', members: '' }), acc).map((t) => t.text)).toEqual([]);
  });

  it('analyses ticked groups: recent, skipped, to join, other profile', () => {
    const ticked = [
      group({ lastPostedAt: NOW - 3 * 86_400 }), // recent
      group({ lastPostedAt: NOW - 8 * 86_400 }), // not recent
      group({ privacy: 'private', joined: false }), // skipped
      group({ postable: false }), // skipped
      group({ profileId: 'other', joined: false }), // skipped, other
      group({ joined: false, privacy: 'public' }), // to join
      group({ joined: false, privacy: 'unknown', postable: true }), // not known to be public
      group({ joined: false, privacy: '' }), // not known to be public
    ];
    expect(analyseTicked(ticked, acc, NOW)).toEqual({ recent: 1, skipped: 3, toJoin: 1, unknown: 2, other: 1 });
  });
});

describe('compose arithmetic and texts', () => {
  it('gap range and total', () => {
    expect(gapRange(45, 20)).toBe('45–65');
    expect(totalMinutes(3, 45, 20)).toBe(110);
    expect(gapRange(45, 0)).toBe('45');
    expect(totalMinutes(2, 10, 5)).toBe(12.5);
  });

  it.each([
    ['', 1, 1],
    ['abc', 1, 1],
    ['4.9', 1, 4],
    ['0', 1, 1],
    ['-3', 0, 0],
    ['5000', 0, 5000],
  ])('number field %j with minimum %i stores %i', (raw, min, want) => {
    expect(wholeAtLeast(raw, min)).toBe(want);
  });

  it('confirm text: one group now, several scheduled with the notes', () => {
    const none = { recent: 0, skipped: 0, toJoin: 0, unknown: 0 };
    expect(queueConfirmText(1, null, 45, 20, none)).toBe('Đăng ngay vào 1 nhóm?');
    const past = NOW - 3600;
    expect(queueConfirmText(3, past, 45, 20, { recent: 1, skipped: 2, toJoin: 1, unknown: 2 }, NOW)).toBe(
      `Lên lịch đăng vào 3 nhóm, bắt đầu ${fmtAbs(NOW)}, mỗi nhóm cách 45–65 phút (xong sau khoảng 110 phút).\n\n` +
        'Lưu ý: 1 nhóm đã được đăng trong 7 ngày gần đây.\n' +
        'Bỏ qua 2 nhóm riêng tư chưa tham gia / không cho đăng.\n' +
        '1 nhóm công khai chưa tham gia: tool bấm Tham gia trước khi đăng; nhóm cần duyệt thì bỏ qua.\n' +
        '2 nhóm chưa tham gia, chưa rõ công khai hay riêng tư: tool xem trang nhóm trước khi đăng, riêng tư thì bỏ qua, còn lại bấm Tham gia (cần duyệt thì bỏ qua).?',
    );
    // groups whose privacy is not known are never called public
    expect(queueConfirmText(1, null, 45, 20, { ...none, unknown: 1 })).not.toMatch(/công khai chưa tham gia/);
  });
});

describe('post campaigns', () => {
  it('groups by batch, gives a lone post its own campaign, names and sorts them', () => {
    const posts = [
      post({ id: 'a', batchId: 'b1', text: '\n  \n  Khai trương  \ndòng 2', createdAt: 200, status: 'posted' }),
      post({ id: 'b', batchId: 'b1', createdAt: 150, status: 'failed' }),
      post({ id: 'c', batchId: 'b1', createdAt: 300, status: 'queued', runAt: 900 }),
      post({ id: 'd', batchId: 'b1', status: 'queued', runAt: 800 }),
      post({ id: 'e', batchId: null, text: '', images: ['x.png', 'y.png'], createdAt: 400 }),
      post({ id: 'f', batchId: 'b2', text: '   ', images: [], createdAt: 100, status: 'skipped' }),
      post({ id: 'g', batchId: 'b3', text: 'x'.repeat(80), createdAt: 50, status: 'cancelled' }),
    ];
    const c = buildCampaigns(posts);
    expect(c.map((x) => [x.key, x.name])).toEqual([
      ['single:e', '2 ảnh'],
      ['b1', 'Khai trương'],
      ['b2', '(trống)'],
      ['b3', 'x'.repeat(60)],
    ]);
    const b1 = c[1];
    expect([b1.total, b1.done, b1.failed, b1.queued, b1.createdAt, b1.nextRunAt]).toEqual([4, 1, 1, 2, 150, 800]);
    const early = { info: null, now: 700 };
    expect(campaignState(b1, early).text).toBe(`Chờ · tiếp theo ${fmtAbs(800)}`);
    expect(campaignState(c[2], early)).toEqual({ text: 'Bỏ qua hết', cls: 'warn' });
    expect(campaignState(c[3], early)).toEqual({ text: 'Đã huỷ', cls: '' });
    expect(campaignLine(b1).map(([t]) => t).join('')).toBe(`1/4 đã đăng · 1 lỗi · 2 chờ · 50% · ${fmtAbs(b1.createdAt)}`);
  });

  it('state order: posting, then queued, failed, done', () => {
    const st = (...s: string[]) => campaignState(buildCampaigns(s.map((status) => post({ status, batchId: 'z' })))[0], { info: null, now: 0 });
    expect(st('posting', 'queued')).toEqual({ text: 'Đang đăng', cls: 'warn' });
    expect(st('failed', 'posted')).toEqual({ text: 'Xong, 1 lỗi', cls: 'err' });
    expect(st('pending_approval', 'skipped')).toEqual({ text: 'Đã đăng xong', cls: 'ok' });
    // ended by a cancel: never "posted", and what went out is said
    expect(st('posted', 'cancelled', 'cancelled', 'cancelled', 'cancelled')).toEqual({ text: 'Đã huỷ · 1 đã đăng', cls: '' });
    expect(st('pending_approval', 'failed', 'cancelled')).toEqual({ text: 'Đã huỷ · 1 đã đăng · 1 lỗi', cls: 'err' });
    expect(st('skipped', 'cancelled')).toEqual({ text: 'Đã huỷ', cls: '' });
  });

  it('notice lists every state that holds, in order; summary adds today and the next post', () => {
    const info = { paused: true, quietNow: true, dailyCap: 5, postedToday: 5, capped: true, queued: 2, nextRunAt: NOW, busy: true };
    expect(schedulerNotice(info, 'FB Shop').map((l) => l.split(' ')[0])).toEqual(['⏸', '🌙', '🚦', '⏳']);
    expect(schedulerNotice(info, 'FB Shop')[2]).toBe('🚦 Đã đăng đủ 5 bài hôm nay, phần còn lại chờ sang ngày mai.');
    const shown = [post({ status: 'queued' }), post({ status: 'posting' }), post({ status: 'posted' }), post({ status: 'skipped' })];
    expect(postsSummary(shown, 2, info, NOW - 1)).toBe('2 chờ · 1 đã đăng · 1 lỗi / bỏ qua · đã chọn 2 · hôm nay 5/5 bài');
    const free = { ...info, paused: false, quietNow: false, capped: false, dailyCap: 0 };
    expect(postsSummary(shown, 0, free, NOW - 1)).toBe(`2 chờ · 1 đã đăng · 1 lỗi / bỏ qua · hôm nay 5 bài · bài tiếp theo lúc ${fmtAbs(NOW)}`);
    // a next time already past is not shown as the next one
    expect(postsSummary(shown, 0, free, NOW)).toBe('2 chờ · 1 đã đăng · 1 lỗi / bỏ qua · hôm nay 5 bài · bài tiếp theo: đã đến giờ, đang chờ đăng');
    expect(postsSummary([], 0, null, NOW)).toBe('0 chờ · 0 đã đăng · 0 lỗi / bỏ qua');
  });

  // A campaign's queued posts: their next time while it is ahead, else what they wait for.
  const calm = { paused: false, quietNow: false, dailyCap: 5, postedToday: 0, capped: false, queued: 1, nextRunAt: NOW, busy: false };
  it.each([
    ['due later', calm, NOW - 60, `Chờ · tiếp theo ${fmtAbs(NOW)}`],
    ['due now', calm, NOW, 'Chờ · đã đến giờ, đang chờ đăng'],
    ['past its time (held for the page)', calm, NOW + 3600, 'Chờ · đã đến giờ, đang chờ đăng'],
    ['state not known yet', null, NOW + 3600, 'Chờ · đã đến giờ, đang chờ đăng'],
    ['paused', { ...calm, paused: true }, NOW - 60, 'Chờ · lịch đăng đang tạm dừng'],
    ['quiet hours', { ...calm, quietNow: true }, NOW + 60, 'Chờ · đang trong giờ im lặng'],
    ['capped', { ...calm, capped: true, postedToday: 5 }, NOW + 60, 'Chờ · đã đăng đủ số bài hôm nay'],
  ])('a waiting campaign, %s', (_, info, now, text) => {
    const [c] = buildCampaigns([post({ status: 'queued', batchId: 'w', runAt: NOW }), post({ status: 'posted', batchId: 'w' })]);
    expect(campaignState(c, { info, now })).toEqual({ text, cls: '' });
  });
});
