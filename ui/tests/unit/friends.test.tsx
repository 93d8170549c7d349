// The friends tab: its counts and texts, and the screen against the fake core
// (what it sends, how answers, errors and events show).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account, FriendRequest } from '../../src/api/types';
import { ARM_MS, FriendsTab, PREVIEW_MS } from '../../src/tabs/friends/FriendsTab';
import {
  atLeast,
  bulkText,
  friendCounts,
  listCountText,
  memberImportDone,
  phoneImportDone,
  recallAllDone,
  summaryText,
  timeText,
} from '../../src/tabs/friends/model';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { DEFAULT_FRIEND_SETTINGS, withFriends } from '../fake-friends.mjs';

// 20:30 UTC on 1 January 2024 is 03:30 of 2 January at UTC+7: today began at 17:00 UTC.
const NOW_MS = Date.UTC(2024, 0, 1, 20, 30);
const NOW = NOW_MS / 1000;
const TODAY = Date.UTC(2024, 0, 1, 17) / 1000;

const req = (r: Partial<FriendRequest>): FriendRequest => ({
  id: 'r', accountId: 'a1', uid: 'u', name: 'Lan', groupId: 'g1', groupName: 'Nhóm A', status: 'queued', message: null,
  error: null, createdAt: NOW - 600, sentAt: null, recalledAt: null, updatedAt: NOW - 600, phone: null, ...r,
});

describe('friend request counts and texts', () => {
  it('counts per status, sent today at UTC+7, groups without phone requests, phones', () => {
    const rows = [
      req({ status: 'sent', sentAt: TODAY }),
      req({ status: 'sent', sentAt: TODAY - 1 }),
      req({ status: 'accepted', sentAt: TODAY + 60, groupId: 'g2' }),
      req({ status: 'queued', groupId: 'g2' }),
      req({ status: 'failed', groupId: '', phone: '0901234567' }),
      req({ status: 'queued', groupId: '', phone: '0907654321' }),
    ];
    const c = friendCounts(rows, NOW_MS);
    expect(c).toEqual({
      all: 6,
      byStatus: { queued: 2, sent: 2, accepted: 1, recalled: 0, failed: 1, skipped: 0 },
      sentToday: 2,
      groups: 2,
      phones: 2,
    });
    expect(summaryText(c, 20, null)).toBe('Hôm nay đã gửi 2/20 · 2 chờ gửi · 2 đang chờ trả lời · 1 đã kết bạn');
    expect(summaryText(c, 30, { ...DEFAULT_FRIEND_SETTINGS, enabled: true })).toBe(
      'Hôm nay đã gửi 2/30 · 2 chờ gửi · 2 đang chờ trả lời · 1 đã kết bạn · tự động gửi đang bật · tự động thu hồi tắt',
    );
    expect(listCountText(c)).toBe('Đang có 6 người trong danh sách: 4 từ 2 nhóm, 2 theo số điện thoại.');
    expect(listCountText(friendCounts([]))).toBe('Chưa có ai trong danh sách.');
  });

  it.each([
    ['sent', { sentAt: NOW - 120 }, 'gửi 2 phút'],
    ['recalled', { recalledAt: NOW - 7200 }, 'thu hồi 2 giờ'],
    ['accepted', { updatedAt: NOW - 30 }, 'nhận vừa xong'],
    ['queued', { createdAt: NOW - 2 * 86_400 }, 'thêm 2 ngày'],
    ['failed', { createdAt: NOW - 60 }, 'thêm 1 phút'],
    ['skipped', {}, ''],
    ['sent', { sentAt: null }, ''],
  ])('time of a %s row', (status, r, want) => {
    expect(timeText(req({ status, ...r }), NOW_MS)).toBe(want);
  });

  it('words the import, recall and bulk outcomes', () => {
    expect(memberImportDone({ added: 5, alreadyListed: 0, alreadyFriends: 0, me: false, invalid: 0, groupName: 'Sỉ' })).toBe(
      'Nhóm "Sỉ": thêm 5 người',
    );
    expect(memberImportDone({ added: 1, alreadyListed: 2, alreadyFriends: 3, me: true, invalid: 4, groupName: 'Sỉ' })).toBe(
      'Nhóm "Sỉ": thêm 1 người, 2 đã có trong danh sách, 3 đã là bạn bè, bỏ qua dòng của chính bạn, 4 dòng không có ID',
    );
    expect(phoneImportDone({ added: 3, alreadyListed: 1, invalid: 2 })).toBe(
      'Thêm 3 số điện thoại vào hàng chờ, 1 số đã có, bỏ 2 dòng không phải số hợp lệ. Mỗi lời mời theo số tốn một lượt tìm theo SĐT của Zalo (hạn mức ở Cài đặt → Giờ gửi an toàn).',
    );
    expect(recallAllDone({ recalled: 7, names: ['A', 'B', 'C', 'D', 'E', 'F', 'G'] })).toBe(
      'Đã thu hồi 7 lời mời trên Zalo: A, B, C, D, E…',
    );
    expect(recallAllDone({ recalled: 2, names: ['A', 'B'] })).toBe('Đã thu hồi 2 lời mời trên Zalo: A, B');
    expect(recallAllDone({ recalled: 0, names: [] })).toBe('Zalo không có lời mời nào đang chờ');
    expect(bulkText({ accountId: 'a', kind: 'tool', done: 2, total: 5, running: true, note: 'x' })).toBe(
      'Đang thu hồi lời mời do tool gửi: 2/5…',
    );
    expect(bulkText({ accountId: 'a', kind: 'zalo', done: 0, total: 0, running: true, note: null })).toBe('Đang thu hồi trên Zalo…');
    expect(bulkText({ accountId: 'a', kind: 'zalo', running: true, note: 'Cửa sổ Zalo đang bận, xếp hàng chờ…' })).toBe(
      'Cửa sổ Zalo đang bận, xếp hàng chờ…',
    );
  });

  it.each([
    ['', 20],
    ['0', 20],
    ['-3', 20],
    ['abc', 20],
    ['45.7', 45],
    ['5000', 5000],
  ])('a typed %j in a field with minimum 20 stores %d', (typed, want) => {
    expect(atLeast(typed, 20)).toBe(want);
  });
});

// ---- the screen ---------------------------------------------------------------

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: 'Shop Zalo', status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };

let core: any;
let transport: TestTransport;
let toast: ToastStore;

beforeEach(() => {
  transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = withFriends(new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) }));
  setTransport(transport);
  toast = createToastStore();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open() {
  render(
    <UiProvider toastStore={toast}>
      <FriendsTab account={account} />
    </UiProvider>,
  );
  await act(async () => {});
}
const flush = () => act(async () => {});
const click = async (el: Element) => {
  await act(async () => void fireEvent.click(el));
  await flush();
};
const button = (text: string | RegExp) => screen.getByRole('button', { name: text });
const rowIds = () => [...document.querySelectorAll('.friends-table tbody tr[data-id]')].map((r) => r.getAttribute('data-id'));
const calls = (cmd: string) => core.commands(cmd).map((c: { args: unknown }) => c.args);

// The first screen test also pays for the first render of the modules.
describe('friends tab', { timeout: 20_000 }, () => {
  it('lists the requests with their group, state and error, and filters by state', async () => {
    core.addFriend('a1', { id: 'r1', name: 'Lan', uid: '111', status: 'sent', sentAt: core.now() - 120 });
    core.addFriend('a1', { id: 'r2', name: '', uid: '222', status: 'failed', error: 'Zalo chặn gửi lời mời', groupId: 'g2', groupName: 'Nhóm B' });
    core.addFriend('a1', { id: 'r3', name: 'Hùng', status: 'accepted', phone: '0901234567', groupId: '', groupName: 'số điện thoại' });
    core.addFriend('other', { id: 'x', status: 'queued' });
    core.addContact('a1', { id: 'g1', name: 'Nhóm A', kind: 'group' });
    core.addContact('a1', { id: 'h:1', name: 'Nhóm ẩn', kind: 'group' });
    await open();
    expect([...document.querySelectorAll('.status-filter button')].map((b) => b.textContent)).toEqual([
      'Tất cả 3', 'Chờ gửi 0', 'Đã gửi 1', 'Đã kết bạn 1', 'Đã thu hồi 0', 'Lỗi 1', 'Bỏ qua 0',
    ]);
    expect(document.querySelector('.summary')!.textContent).toBe(
      'Hôm nay đã gửi 1/20 · 0 chờ gửi · 1 đang chờ trả lời · 1 đã kết bạn · tự động gửi tắt · tự động thu hồi tắt',
    );
    expect(document.querySelector('.list-count')!.textContent).toBe(
      'Đang có 3 người trong danh sách: 2 từ 2 nhóm, 1 theo số điện thoại.',
    );
    const cells = (id: string) => [...document.querySelectorAll(`tr[data-id="${id}"] td`)];
    // the name with its group under it, the status with its time under it,
    // the error on a line of its own under the row
    expect(cells('r2')[0].firstElementChild!.textContent).toBe('(không rõ tên)');
    expect(cells('r2')[0].firstElementChild!.getAttribute('title')).toBe('222');
    expect(cells('r2')[0].lastElementChild!.textContent).toBe('Nhóm B');
    expect(cells('r2')[1].className).toBe('err');
    expect(cells('r2')[1].firstChild!.textContent).toBe('Lỗi');
    expect(document.querySelector('tr[data-id="r2"] + tr.job-res')!.textContent).toBe('Zalo chặn gửi lời mời');
    expect(cells('r3')[0].lastElementChild!.textContent).toBe('📱 0901234567');
    expect(cells('r3')[0].lastElementChild!.getAttribute('title')).toBe('Theo số điện thoại 0901234567');
    expect(cells('r3')[1].className).toBe('ok');
    expect(cells('r1')[1].lastElementChild!.textContent).toBe('gửi 2 phút');
    expect([...cells('r1')[2].querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Thu hồi', 'Xoá']);
    expect([...cells('r2')[2].querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Gửi ngay', 'Xoá']);

    await click(button('Lỗi 1'));
    expect(rowIds()).toEqual(['r2']);
    await click(button('Bỏ qua 0'));
    expect(screen.getByText('Không có ai trong mục này.')).toBeTruthy();
    // hidden chats are not offered as source groups
    expect(calls('list_contacts')).toEqual([{ accountId: 'a1', kind: 'group' }]);
  });

  it('shows the start text with no rows and 20 as the daily maximum before the settings load', async () => {
    core.failNext('friend_settings', 'no such table: kv');
    await open();
    expect(screen.getByText('Chưa có ai. Nhập file thành viên ở cột bên phải để bắt đầu.')).toBeTruthy();
    expect(document.querySelector('.summary')!.textContent).toBe('Hôm nay đã gửi 0/20 · 0 chờ gửi · 0 đang chờ trả lời · 0 đã kết bạn');
    expect(toast.current()).toBe('no such table: kv');
    expect(screen.queryByText('Lưu cài đặt')).toBeNull();
  });

  it('runs one row action at a time, says what happened and reloads', async () => {
    core.addFriend('a1', { id: 'r1', name: 'Lan', status: 'queued' });
    core.addFriend('a1', { id: 'r2', name: 'Minh', status: 'recalled' });
    await open();
    core.delays.set('friend_send_now', 30);
    const loads = calls('friend_list').length;
    act(() => void fireEvent.click(button('Gửi ngay')));
    await flush();
    expect(button('Đang gửi…')).toBeTruthy();
    const rowButtons = [...document.querySelectorAll('.friends-table button')] as HTMLButtonElement[];
    expect(rowButtons.every((b) => b.disabled)).toBe(true);
    // The send takes 30 ms: wait for its outcome, not for a fixed time.
    await waitFor(() => expect(toast.current()).toBe('Đã gửi lời mời tới Lan'), { timeout: 5000 });
    expect(calls('friend_send_now')).toEqual([{ id: 'r1' }]);
    expect(calls('friend_list').length).toBeGreaterThan(loads);
    expect(button('Thu hồi')).toBeTruthy();

    core.failNext('friend_recall_now', 'Cửa sổ Zalo của tài khoản này chưa mở.');
    await click(button('Thu hồi'));
    expect(toast.current()).toBe('Cửa sổ Zalo của tài khoản này chưa mở.');
    await click(document.querySelector('tr[data-id="r2"] button')!);
    expect(calls('friend_requeue')).toEqual([{ ids: ['r2'] }]);
    expect(toast.current()).toBe('Đã đưa về Chờ gửi');
    expect([...document.querySelectorAll('.friends-table button')].some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
  });

  it('deletes only the shown rows and requeues every failed row whatever the filter', async () => {
    core.addFriend('a1', { id: 'f1', status: 'failed' });
    core.addFriend('a1', { id: 'f2', status: 'failed' });
    core.addFriend('a1', { id: 's1', status: 'sent' });
    core.addFriend('a1', { id: 'q1', status: 'queued' });
    await open();
    expect(button('Xoá tất cả')).toBeTruthy();
    await click(button('Đã gửi 1'));
    await click(button('Gửi lại 2 dòng lỗi'));
    expect(calls('friend_requeue')).toEqual([{ ids: ['f1', 'f2'] }]);
    expect(toast.current()).toBe('Đã đưa các dòng lỗi về Chờ gửi');
    await click(button('Chờ gửi 3'));
    await click(button('Xoá 3 dòng'));
    expect(calls('friend_delete')).toEqual([{ ids: ['f1', 'f2', 'q1'] }]);
    expect(toast.current()).toBe('Đã xoá 3 dòng khỏi danh sách');
    expect(core.friends.map((r: FriendRequest) => r.id)).toEqual(['s1']);
  });

  it('arms a bulk recall on the first click, runs it on a second within 6 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    core.addFriend('a1', { id: 's1', status: 'sent' });
    core.addFriend('a1', { id: 's2', status: 'sent' });
    core.recallAllReply = { recalled: 6, names: ['A', 'B', 'C', 'D', 'E', 'F'], emptyAfter: true };
    await open();
    const tool = () => document.querySelector('[data-recall="tool"]') as HTMLButtonElement;
    const zalo = () => document.querySelector('[data-recall="zalo"]') as HTMLButtonElement;
    expect(tool().textContent).toBe('Thu hồi 2 lời mời do tool gửi');
    await click(zalo());
    expect(zalo().textContent).toBe('Bấm lần nữa: thu hồi TẤT CẢ trên Zalo');
    expect(zalo().className).toBe('danger');
    // arming the other one disarms the first
    await click(tool());
    expect(tool().textContent).toBe('Bấm lần nữa: thu hồi 2 lời mời của tool');
    expect(zalo().textContent).toBe('Thu hồi mọi lời mời trên Zalo');
    // after 6 s it disarms; the next click only arms again
    await act(async () => void vi.advanceTimersByTime(ARM_MS + 1));
    expect(tool().textContent).toBe('Thu hồi 2 lời mời do tool gửi');
    await click(zalo());
    expect(calls('friend_recall_all_zalo')).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(ARM_MS - 100));
    await click(zalo());
    expect(calls('friend_recall_all_zalo')).toEqual([{ accountId: 'a1' }]);
    expect(toast.current()).toBe('Đã thu hồi 6 lời mời trên Zalo: A, B, C, D, E…');
    expect(zalo().textContent).toBe('Thu hồi mọi lời mời trên Zalo');

    await click(tool());
    await click(tool());
    expect(calls('friend_recall_tool_sent')).toEqual([{ accountId: 'a1' }]);
    expect(toast.current()).toBe('Bắt đầu thu hồi 2 lời mời do tool gửi, theo dõi ở bảng bên dưới');
    core.failNext('friend_recall_all_zalo', 'Đang có một lượt thu hồi hàng loạt chạy, chờ xong đã');
    await click(zalo());
    await click(zalo());
    expect(toast.current()).toBe('Đang có một lượt thu hồi hàng loạt chạy, chờ xong đã');
  });

  it('follows the bulk progress of its own account and stops it on request', async () => {
    core.addFriend('a1', { id: 's1', status: 'sent' });
    await open();
    await act(async () => transport.emit('friends-bulk', { accountId: 'other', kind: 'tool', done: 1, total: 9, running: true, note: null }));
    expect(document.querySelector('.bulk-notice')).toBeNull();
    await act(async () => transport.emit('friends-bulk', { accountId: 'a1', kind: 'tool', done: 2, total: 5, running: true, note: null }));
    expect(document.querySelector('.bulk-notice')!.textContent).toBe('Đang thu hồi lời mời do tool gửi: 2/5… Dừng');
    expect((document.querySelector('[data-recall="tool"]') as HTMLButtonElement).disabled).toBe(true);
    expect((document.querySelector('[data-recall="zalo"]') as HTMLButtonElement).disabled).toBe(true);
    core.failNext('friend_bulk_cancel', 'Cửa sổ Zalo của tài khoản này chưa mở.');
    await click(button('Dừng'));
    expect(calls('friend_bulk_cancel')).toEqual([{ accountId: 'a1' }]);
    expect(toast.current()).toBeNull(); // its failure is not shown
    await act(async () => transport.emit('friends-bulk', { accountId: 'a1', kind: 'zalo', done: 0, total: 0, running: true, note: '' }));
    expect(document.querySelector('.bulk-notice')!.textContent).toBe('Đang thu hồi trên Zalo… Dừng');
    await act(async () => transport.emit('friends-bulk', { accountId: 'a1', kind: 'zalo', done: 0, total: 0, running: false, note: 'Đã huỷ' }));
    expect(document.querySelector('.bulk-notice')).toBeNull();
    expect((document.querySelector('[data-recall="zalo"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('checks who accepted and reloads either way', async () => {
    core.addFriend('a1', { id: 's1', uid: '111', status: 'sent' });
    core.addFriend('a1', { id: 's2', uid: '222', status: 'sent' });
    core.acceptedUids = new Set(['111', '222']);
    await open();
    await click(button('Kiểm tra ai đã chấp nhận'));
    expect(toast.current()).toBe('2 người vừa chấp nhận kết bạn');
    expect(button('Đã kết bạn 2')).toBeTruthy();
    await click(button('Kiểm tra ai đã chấp nhận'));
    expect(toast.current()).toBe('Chưa có ai mới chấp nhận');
  });

  it('offers the source group after a members file without group and passes the chosen one', async () => {
    const noGroup = 'File này không ghi nhóm (xuất từ bản cũ). Chọn nhóm nguồn rồi nhập lại, hoặc xuất lại danh sách thành viên';
    core.addContact('a1', { id: 'g1', name: 'Nhóm Sỉ', kind: 'group' });
    core.addContact('a1', { id: 'g2', name: 'Nhóm ẩn', kind: 'group', hidden: true });
    core.friendFiles.set('/old.csv', (a: { groupId: string | null }) => {
      if (!a.groupId) throw noGroup;
      return { added: 4, alreadyListed: 1, alreadyFriends: 0, me: true, invalid: 0, groupName: 'Nhóm Sỉ' };
    });
    await open();
    core.dialogAnswers.push(null); // a cancelled dialog does nothing
    await click(button('Nhập file thành viên…'));
    expect(calls('friend_import')).toEqual([]);
    core.dialogAnswers.push('/old.csv');
    await click(button('Nhập file thành viên…'));
    expect(toast.current()).toBe(noGroup);
    const select = document.querySelector('select.source-group') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['— chọn nhóm —', 'Nhóm Sỉ']);
    await act(async () => void fireEvent.change(select, { target: { value: 'g1' } }));
    core.dialogAnswers.push('/old.csv');
    await click(button('Nhập file thành viên…'));
    expect(calls('friend_import')).toEqual([
      { accountId: 'a1', path: '/old.csv', groupId: null, groupName: null },
      { accountId: 'a1', path: '/old.csv', groupId: 'g1', groupName: 'Nhóm Sỉ' },
    ]);
    expect(toast.current()).toBe('Nhóm "Nhóm Sỉ": thêm 4 người, 1 đã có trong danh sách, bỏ qua dòng của chính bạn');
    // a chosen group keeps the choice on screen
    expect(document.querySelector('select.source-group')).not.toBeNull();

    core.friendPhoneFiles.set('/sdt.csv', { added: 2, alreadyListed: 0, invalid: 1 });
    core.dialogAnswers.push('/sdt.csv');
    await click(button('📱 Nhập CSV số điện thoại…'));
    expect(calls('friend_import_phones')).toEqual([{ accountId: 'a1', path: '/sdt.csv' }]);
    expect(toast.current()).toBe(
      'Thêm 2 số điện thoại vào hàng chờ, bỏ 1 dòng không phải số hợp lệ. Mỗi lời mời theo số tốn một lượt tìm theo SĐT của Zalo (hạn mức ở Cài đặt → Giờ gửi an toàn).',
    );
  });

  it('edits the settings: minimums, unsaved mark, save shows what the core stored', async () => {
    core.friendSettingsStore.set('a1', { perDay: 30 });
    await open();
    const field = (f: string) => document.querySelector(`input[data-field="${f}"]`) as HTMLInputElement;
    const saveBtn = () => button('Lưu cài đặt') as HTMLButtonElement;
    expect(field('perDay').value).toBe('30');
    expect(saveBtn().disabled).toBe(true);
    expect(screen.queryByText('Có thay đổi chưa lưu')).toBeNull();
    expect(document.querySelector('.fs-block')!.className).toBe('fs-block off');

    await act(async () => void fireEvent.change(field('gapSecs'), { target: { value: '' } }));
    expect(field('gapSecs').value).toBe('20');
    await act(async () => void fireEvent.change(field('gapSecs'), { target: { value: '0' } }));
    expect(field('gapSecs').value).toBe('20');
    await act(async () => void fireEvent.change(field('gapSecs'), { target: { value: '5000' } }));
    await act(async () => void fireEvent.change(field('perDay'), { target: { value: '12.6' } }));
    await act(async () => void fireEvent.change(field('recallDays'), { target: { value: '0' } }));
    await act(async () => void fireEvent.click(screen.getByText('Tự động gửi lời mời')));
    expect(document.querySelector('.fs-block')!.className).toBe('fs-block');
    expect(field('gapSecs').value).toBe('5000');
    expect(screen.getByText('Có thay đổi chưa lưu')).toBeTruthy();

    // an event reload keeps the edits
    await act(async () => transport.emit('friends-changed'));
    await flush();
    expect(field('gapSecs').value).toBe('5000');

    await click(saveBtn());
    expect(calls('friend_save_settings')).toEqual([
      { accountId: 'a1', settings: { ...DEFAULT_FRIEND_SETTINGS, enabled: true, perDay: 12, gapSecs: 5000, recallDays: 1 } },
    ]);
    expect(field('gapSecs').value).toBe('3600');
    expect(toast.current()).toBe('Đã lưu. Tool sẽ tự gửi lời mời theo nhịp đã đặt khi cửa sổ Zalo đang mở.');
    expect(saveBtn().disabled).toBe(true);
    expect(document.querySelector('.summary')!.textContent).toContain('· tự động gửi đang bật · tự động thu hồi tắt');

    await act(async () => void fireEvent.click(screen.getByText('Tự động gửi lời mời')));
    core.failNext('friend_save_settings', 'database is locked');
    await click(saveBtn());
    expect(toast.current()).toBe('database is locked');
    expect(screen.getByText('Có thay đổi chưa lưu')).toBeTruthy();
    await click(saveBtn());
    expect(toast.current()).toBe('Đã lưu, tự động gửi đang tắt.');
  });

  it('keeps a typed number through a reload before the field is left, then saves it', async () => {
    await open();
    const gap = screen.getByLabelText('Giãn cách (giây)') as HTMLInputElement;
    const saveBtn = () => button('Lưu cài đặt') as HTMLButtonElement;
    await act(async () => void fireEvent.input(gap, { target: { value: '5000' } }));
    // a row imported meanwhile: the friends-changed reload re-renders the tab
    // while the field still has the focus
    core.addFriend('a1', { id: 'r9', name: 'Mai', status: 'queued' });
    await act(async () => transport.emit('friends-changed'));
    await waitFor(() => expect(rowIds()).toEqual(['r9']), { timeout: 5000 });
    expect(gap.value).toBe('5000');
    await act(async () => void fireEvent.change(gap));
    expect(gap.value).toBe('5000');
    expect(saveBtn().disabled).toBe(false);
    await click(saveBtn());
    expect(calls('friend_save_settings')).toEqual([{ accountId: 'a1', settings: { ...DEFAULT_FRIEND_SETTINGS, gapSecs: 5000 } }]);
    expect(gap.value).toBe('3600');
  });

  it('previews the greeting 300 ms after the last change', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await open();
    const wait = async (ms: number) => {
      await act(async () => void vi.advanceTimersByTime(ms));
      await flush();
    };
    // the settings arrive after the opening render: the effect that starts
    // the wait runs on the renderer's next frame
    await wait(PREVIEW_MS + 200);
    expect(document.querySelector('.preview')!.textContent).toBe('Xem trước: Chào Nguyễn Văn A, mình là Tôi, cùng nhóm Tên nhóm. Kết bạn nhé!');
    const area = document.querySelectorAll('textarea')[0];
    await act(async () => void fireEvent.input(area, { target: { value: '{Hi|Chào} {name}' } }));
    await wait(PREVIEW_MS - 50);
    await act(async () => void fireEvent.input(area, { target: { value: '{Hi|Chào} {name}!' } }));
    await wait(PREVIEW_MS - 50);
    expect(calls('friend_preview_message').length).toBe(1);
    await wait(50);
    expect(calls('friend_preview_message').slice(1)).toEqual([{ accountId: 'a1', template: '{Hi|Chào} {name}!' }]);
    expect(document.querySelector('.preview')!.textContent).toBe('Xem trước: Hi Nguyễn Văn A!');
    // a failed preview keeps the last one; the phone greeting has none
    core.failNext('friend_preview_message', 'lỗi');
    await act(async () => void fireEvent.input(document.querySelectorAll('textarea')[1], { target: { value: 'Chào {name}' } }));
    await wait(PREVIEW_MS);
    expect(document.querySelector('.preview')!.textContent).toBe('Xem trước: Hi Nguyễn Văn A!');
    expect(toast.current()).toBeNull();
  });
});
