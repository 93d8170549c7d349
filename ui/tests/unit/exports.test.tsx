// The export dialogs of the contacts tab and the send tab's per-member split,
// against the fake core: what is sent, how progress, results and errors show.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account, Contact } from '../../src/api/types';
import {
  ConversationExport,
  MembersExport,
  conversationPhaseText,
  maxMessagesOf,
  membersPhaseText,
} from '../../src/tabs/contacts/ExportDialogs';
import { putHandOver } from '../../src/tabs/contacts/model';
import { SendTab } from '../../src/tabs/send/SendTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };
const contact = (id: string, name: string, kind = 'friend'): Contact => ({ accountId: 'a1', id, kind, name, avatar: null });

let core: any;
let transport: TestTransport;
let toast: ToastStore;

beforeEach(() => {
  transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = withFriends(new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) }));
  setTransport(transport);
  toast = createToastStore();
  localStorage.clear();
});
afterEach(cleanup);

const flush = () => act(async () => {});
const click = async (el: Element) => {
  await act(async () => void fireEvent.click(el));
  await flush();
};
const button = (text: string | RegExp) => screen.getByRole('button', { name: text }) as HTMLButtonElement;
const calls = (cmd: string) => core.commands(cmd).map((c: { args: unknown }) => c.args);

/** A promise the test settles by hand. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe('export progress texts', () => {
  it.each([
    [{ phase: 'load', done: 0, total: 0, note: 'Đang mở cửa sổ Zalo…' }, 'Đang mở cửa sổ Zalo…'],
    [{ phase: 'load', done: 0, total: 0, note: null }, 'Đang tải lịch sử tin nhắn…'],
    [{ phase: 'load', done: 0, total: 340, note: null }, 'Đã tải 340 tin…'],
    [{ phase: 'images', done: 2, total: 9, note: null }, 'Đang lưu ảnh 2/9…'],
    [{ phase: 'write', done: 9, total: 9, note: null }, 'Đang ghi file…'],
    [{ phase: 'done', done: 9, total: 9, note: null }, 'Xong'],
  ])('conversation %j', (p, want) => expect(conversationPhaseText(p)).toBe(want));

  it.each([
    [{ phase: 'names', done: 0, total: 0 }, 'Đang đọc tên…'],
    [{ phase: 'names', done: 15, total: 120 }, 'Đang đọc tên 15/120 thành viên…'],
    [{ phase: 'ids', done: 30, total: 120 }, 'Đang đọc tên và ID 30/120 thành viên…'],
    [{ phase: 'done', done: 120, total: 120 }, 'Đang ghi file…'],
  ])('members %j', (p, want) => expect(membersPhaseText(p)).toBe(want));

  it.each([
    ['2000', 2000],
    ['0', 1],
    ['-5', 1],
    ['', 1],
    ['12.8', 12],
  ])('message limit typed %j sends %d', (typed, want) => expect(maxMessagesOf(typed)).toBe(want));
});

function openDialog(kind: 'conversation' | 'members', targets: Contact[]) {
  const Dialog = kind === 'conversation' ? ConversationExport : MembersExport;
  return render(
    <UiProvider toastStore={toast}>
      <Dialog account={account} targets={targets} />
    </UiProvider>,
  );
}

describe('conversation export dialog', { timeout: 20_000 }, () => {
  it('needs a folder, remembers the picked one and starts from it next time', async () => {
    openDialog('conversation', [contact('f1', 'Lan')]);
    expect(screen.getByRole('heading').textContent).toBe('Xuất hội thoại "Lan"');
    expect(button('Xuất hội thoại').disabled).toBe(true);
    core.dialogAnswers.push(null);
    await click(button('Chọn…'));
    expect(button('Xuất hội thoại').disabled).toBe(true);
    core.dialogAnswers.push('/home/u/Xuất');
    await click(document.querySelector('input[readonly]')!);
    expect(core.calls.filter((c: { native?: string }) => c.native === 'choose_folder').map((c: { args: unknown }) => c.args)).toEqual([
      { title: 'Chọn thư mục lưu hội thoại' },
      { title: 'Chọn thư mục lưu hội thoại' },
    ]);
    expect(localStorage.getItem('quorvane:export_dir')).toBe('/home/u/Xuất');
    expect(button('Xuất hội thoại').disabled).toBe(false);
    cleanup();
    openDialog('conversation', [contact('f1', 'Lan'), contact('g1', 'Nhóm', 'group')]);
    expect((document.querySelector('input[readonly]') as HTMLInputElement).value).toBe('/home/u/Xuất');
    expect(screen.getByRole('heading').textContent).toBe('Xuất hội thoại (2 hội thoại, lần lượt)');
    expect(button('Xuất 2 hội thoại')).toBeTruthy();
    expect(calls('export_conversation')).toEqual([]);
  });

  it('exports one after another with progress, lists results and errors, stops on cancel', async () => {
    localStorage.setItem('quorvane:export_dir', '/out');
    const pending: ReturnType<typeof deferred>[] = [];
    core.exportConversationImpl = () => {
      const d = deferred();
      pending.push(d);
      return d.promise;
    };
    openDialog('conversation', [contact('f1', 'Lan'), contact('g1', 'Nhóm Sỉ', 'group'), contact('f2', 'Minh')]);
    const max = document.querySelector('input[type=number]') as HTMLInputElement;
    await act(async () => void fireEvent.input(max, { target: { value: '-5' } }));
    await act(async () => void fireEvent.click(screen.getByLabelText('Lưu cả ảnh trong hội thoại')));
    await click(button('Xuất 3 hội thoại'));
    expect(button('Đang xuất…').disabled).toBe(true);
    expect(document.querySelector('.export-progress')!.textContent).toBe('Lan: Đang mở cửa sổ Zalo…');
    expect(document.querySelector('.export-progress .bar')).toBeNull();
    await act(async () =>
      pending[0].resolve({ dir: '/out/Lan_x', html: '/out/Lan_x/conversation.html', messages: 120, images: 4, failedImages: 1, firstTs: 1_704_070_800_000, lastTs: 1_704_157_200_000 }),
    );
    await flush();
    expect(calls('export_conversation')).toEqual([
      { accountId: 'a1', targetId: 'f1', targetName: 'Lan', outDir: '/out', maxMessages: 1, withImages: false },
      { accountId: 'a1', targetId: 'g1', targetName: 'Nhóm Sỉ', outDir: '/out', maxMessages: 1, withImages: false },
    ]);
    await act(async () => transport.emit('export-progress', { phase: 'images', done: 50, total: 200, note: null }));
    expect(document.querySelector('.export-progress')!.textContent).toBe('Nhóm Sỉ: Đang lưu ảnh 50/200…');
    expect((document.querySelector('.export-progress .bar-done') as HTMLElement).style.width).toBe('25%');

    await click(button('Huỷ'));
    expect(calls('cancel_export')).toEqual([{}]);
    await act(async () => pending[1].reject('Đã huỷ xuất hội thoại'));
    await flush();
    expect(calls('export_conversation').length).toBe(2); // the third never starts
    expect(toast.current()).toBe('Đã dừng sau 1 hội thoại');
    expect(document.querySelector('.export-progress')).toBeNull();
    expect(screen.queryByText('Huỷ')).toBeNull();
    const result = document.querySelector('.export-result')!;
    expect(result.querySelector('div')!.textContent).toBe(
      `Lan · 120 tin nhắn, 4 ảnh, 1 ảnh lỗi · từ ${new Intl.DateTimeFormat('vi-VN', { timeZone: 'Asia/Ho_Chi_Minh', hour12: false, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(1_704_070_800_000))} đến ${new Intl.DateTimeFormat('vi-VN', { timeZone: 'Asia/Ho_Chi_Minh', hour12: false, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(1_704_157_200_000))}`,
    );
    expect(document.querySelector('.notice.err')!.textContent).toBe('Nhóm Sỉ: Đã huỷ xuất hội thoại');
    await click(button('Mở conversation.html'));
    await click(button('Mở thư mục'));
    expect(core.calls.filter((c: { native?: string }) => c.native === 'open_path' || c.native === 'reveal_path')).toEqual([
      { native: 'open_path', args: { path: '/out/Lan_x/conversation.html' } },
      { native: 'reveal_path', args: { path: '/out/Lan_x/conversation.html' } },
    ]);
  });

  it('goes on with the remaining targets after a failure and after the dialog is left', async () => {
    localStorage.setItem('quorvane:export_dir', '/out');
    core.exportConversationImpl = (a: { targetId: string }) => {
      if (a.targetId === 'f1') throw 'Đang có một lượt xuất khác chạy, chờ xong đã';
      return new Promise((r) => setTimeout(() => r({ dir: '/out/x', html: '/out/x/conversation.html', messages: 3, images: 0, failedImages: 0, firstTs: null, lastTs: 5 }), 20));
    };
    const { unmount } = openDialog('conversation', [contact('f1', 'Lan'), contact('f2', 'Minh'), contact('f3', 'Quang')]);
    await click(button('Xuất 3 hội thoại'));
    expect(document.querySelector('.notice.err')!.textContent).toBe('Lan: Đang có một lượt xuất khác chạy, chờ xong đã');
    unmount();
    // The two remaining exports take 20 ms each; on a busy machine the timers
    // run late, so wait for the summary rather than for a fixed time.
    await waitFor(() => expect(toast.current()).toBe('Đã xuất 2/3 hội thoại'), { timeout: 5000 });
    expect(calls('export_conversation').map((a: { targetId: string }) => a.targetId)).toEqual(['f1', 'f2', 'f3']);
  });
});

describe('members export dialog', () => {
  it('exports only the picked groups with the id option, shows the page progress and the summary', async () => {
    localStorage.setItem('quorvane:export_dir', '/out');
    const d = deferred();
    core.exportMembersImpl = () => d.promise;
    openDialog('members', [contact('f1', 'Lan'), contact('g1', 'Nhóm Sỉ', 'group'), contact('f2', 'Minh')]);
    expect(screen.getByRole('heading').textContent).toBe('Xuất thành viên nhóm "Nhóm Sỉ"');
    expect(screen.getByText('Đang bỏ qua 2 bạn bè đã chọn (chỉ nhóm mới có danh sách thành viên).')).toBeTruthy();
    await click(button('Xuất thành viên'));
    expect(document.querySelector('.export-progress')!.textContent).toBe('Đang đọc tên…');
    // progress of another page event kind is not members progress
    await act(async () => transport.emit('bridge-event', { accountId: 'a1', kind: 'export-progress', payload: { phase: 'load', count: 9 }, t: 1 }));
    await act(async () =>
      transport.emit('bridge-event', { accountId: 'a1', kind: 'members-progress', payload: { phase: 'ids', done: 30, total: 120 }, t: 2 }),
    );
    expect(document.querySelector('.export-progress')!.textContent).toBe('Đang đọc tên và ID 30/120 thành viên…');
    expect((document.querySelector('.export-progress .bar-done') as HTMLElement).style.width).toBe('25%');
    await act(async () =>
      d.resolve({ dir: '/out', csv: '/out/members_Nhóm Sỉ_2024-01-15_0930.csv', members: 43, withIds: 40, idOnly: 3, total: 55, restricted: true }),
    );
    await flush();
    expect(calls('export_group_members')).toEqual([{ accountId: 'a1', targetId: 'g1', targetName: 'Nhóm Sỉ', outDir: '/out', withIds: true }]);
    expect(document.querySelector('.export-result div')!.textContent).toBe(
      'Nhóm Sỉ · 43 thành viên (nhóm có 55), 40 có ID, 3 chỉ có ID · cộng đồng ẩn danh sách với người không quản trị',
    );
    expect(document.querySelector('.export-result .ellipsis')!.getAttribute('title')).toBe('/out/members_Nhóm Sỉ_2024-01-15_0930.csv');
    expect(toast.current()).toBe('Đã xuất thành viên 1/1 nhóm');
    await click(button('Mở file CSV'));
    expect(core.calls.filter((c: { native?: string }) => c.native === 'open_path')).toEqual([
      { native: 'open_path', args: { path: '/out/members_Nhóm Sỉ_2024-01-15_0930.csv' } },
    ]);
  });

  it('cancels through the account page and names the plain numbers without id option', async () => {
    localStorage.setItem('quorvane:export_dir', '/out');
    const first = deferred();
    let g1: Promise<unknown> = first.promise;
    core.exportMembersImpl = (a: { targetId: string; withIds: boolean }) =>
      a.targetId === 'g1' ? g1 : { dir: '/out', csv: '/out/b.csv', members: 9, withIds: 0, idOnly: 0, total: null, restricted: false };
    openDialog('members', [contact('g1', 'A', 'group'), contact('g2', 'B', 'group')]);
    await act(async () => void fireEvent.click(screen.getByLabelText(/Lấy cả User ID/)));
    await click(button('Xuất thành viên 2 nhóm'));
    await click(button('Huỷ'));
    expect(calls('cancel_members_export')).toEqual([{ accountId: 'a1' }]);
    await act(async () => first.reject('Đã huỷ'));
    await flush();
    expect(calls('export_group_members')).toEqual([{ accountId: 'a1', targetId: 'g1', targetName: 'A', outDir: '/out', withIds: false }]);
    expect(document.querySelector('.notice.err')!.textContent).toBe('A: Đã huỷ');
    expect(toast.current()).toBe('Đã dừng sau 0 nhóm');
    // a run without cancel: the counts shown are only those that apply
    g1 = Promise.reject('đây không phải nhóm (không thấy nút thành viên)');
    g1.catch(() => {});
    await click(button('Xuất thành viên 2 nhóm'));
    await flush();
    expect(toast.current()).toBe('Đã xuất thành viên 1/2 nhóm');
    expect(document.querySelector('.export-result div')!.textContent).toBe('B · 9 thành viên');
  });
});

describe('send tab: each member of the picked groups', () => {
  const seed = (acc: string) => {
    core.addContact(acc, { id: 'f1', name: 'Lan' });
    core.addContact(acc, { id: 'g1', name: 'Nhóm A', kind: 'group' });
    core.addContact(acc, { id: 'g2', name: 'Nhóm B', kind: 'group', excluded: true });
  };
  async function openSend(acc: string, picked: string[]) {
    seed(acc);
    putHandOver(acc, picked);
    let shown = 0;
    render(
      <UiProvider toastStore={toast}>
        <SendTab account={{ ...account, id: acc }} showJobs={() => shown++} />
      </UiProvider>,
    );
    await flush();
    await act(async () => void fireEvent.input(document.querySelector('textarea')!, { target: { value: 'Chào {name}' } }));
    await act(async () => void fireEvent.click(screen.getByLabelText(/Gửi riêng cho từng thành viên/)));
    return () => shown;
  }

  it('replaces the groups by their members, once each, through the first group', async () => {
    const d = deferred();
    core.groupMembers.set('g1', [
      { uid: '101', name: 'An', avatar: null, role: 'member', me: false, isFriend: false },
      { uid: 'f1', name: 'Lan', avatar: null, role: 'member', me: false, isFriend: true },
      { uid: '102', name: 'Bình', avatar: null, role: 'admin', me: false, isFriend: false },
    ]);
    core.groupMembers.set('g2', [
      { uid: '102', name: 'Bình', avatar: null, role: 'member', me: false, isFriend: false },
      { uid: '103', name: 'Chi', avatar: null, role: 'owner', me: false, isFriend: false },
    ]);
    const base = core.messaging;
    core.messaging = (cmd: string, args: { groupId: string }) =>
      cmd === 'list_group_members' && args.groupId === 'g1' ? d.promise.then(() => base(cmd, args)) : base(cmd, args);
    const shown = await openSend('s1', ['f1', 'g1', 'g2']);
    act(() => void fireEvent.click(button('Gửi ngay')));
    await flush();
    expect(document.querySelector('.notice')!.textContent).toBe('Đang đọc thành viên "Nhóm A"…');
    await act(async () =>
      transport.emit('bridge-event', { accountId: 's1', kind: 'members-progress', payload: { phase: 'names', done: 12, total: 0 }, t: 1 }),
    );
    expect(document.querySelector('.notice')!.textContent).toBe('Đang đọc thành viên "Nhóm A": 12…');
    await act(async () =>
      transport.emit('bridge-event', { accountId: 's1', kind: 'members-progress', payload: { phase: 'ids', done: 20, total: 40 }, t: 2 }),
    );
    expect(document.querySelector('.notice')!.textContent).toBe('Đang đọc thành viên "Nhóm A": 20/40…');
    await act(async () => d.resolve(null));
    await flush();
    await flush();
    expect(calls('list_group_members')).toEqual([
      { accountId: 's1', groupId: 'g1', groupName: 'Nhóm A' },
      { accountId: 's1', groupId: 'g2', groupName: 'Nhóm B' },
    ]);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(calls('add_jobs')[0].targets).toEqual([
      { id: 'f1', name: 'Lan' },
      { id: '101', name: 'An', viaGroupId: 'g1', viaGroupName: 'Nhóm A' },
      { id: '102', name: 'Bình', viaGroupId: 'g1', viaGroupName: 'Nhóm A' },
      { id: '103', name: 'Chi', viaGroupId: 'g2', viaGroupName: 'Nhóm B' },
    ]);
    expect(document.querySelector('.notice')).toBeNull();
    expect(transport.listenerCount('bridge-event')).toBe(0);
    expect(shown()).toBe(1);
  });

  it('creates nothing when a listing fails or no member is left', async () => {
    core.groupMembers.set('g1', 'Cửa sổ Zalo của tài khoản này chưa mở. Bấm \'Mở cửa sổ Zalo\' trước.');
    let shown = await openSend('s2', ['g1']);
    await click(button('Gửi ngay'));
    await flush();
    expect(toast.current()).toBe("Cửa sổ Zalo của tài khoản này chưa mở. Bấm 'Mở cửa sổ Zalo' trước.");
    expect(calls('add_jobs')).toEqual([]);
    expect(document.querySelector('.notice')).toBeNull();
    expect(shown()).toBe(0);

    cleanup();
    core.groupMembers.set('g1', []);
    shown = await openSend('s3', ['g1']);
    await click(button('Gửi ngay'));
    await flush();
    expect(toast.current()).toBe('Không có người nhận nào sau khi tách nhóm thành thành viên');
    expect(calls('add_jobs')).toEqual([]);
    expect(shown()).toBe(0);
  });
});

describe('send tab: one send at a time', () => {
  const fields = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const setMode = (mode: string) => act(() => void fireEvent.change(screen.getByLabelText('Lặp lại'), { target: { value: mode } }));
  const type = (el: Element, value: string) => act(() => void fireEvent.input(el, { target: { value } }));

  it.each([
    ['Gửi ngay', async () => {}],
    ['Lên lịch', async () => type(fields('Hẹn giờ bắt đầu (cho nút Lên lịch)'), '2030-01-01T08:00')],
    [
      'Lên lịch lặp',
      async () => {
        await setMode('daily');
        await type(fields('Ngày bắt đầu'), '2030-01-01');
        await type(fields('Ngày kết thúc'), '2030-01-03');
      },
    ],
  ])('"%s" is disabled while the campaign is queued, and a quick second click makes nothing', async (label, setup) => {
    const acc = `q-${label}`;
    core.addContact(acc, { id: 'f1', name: 'Lan' });
    putHandOver(acc, ['f1']);
    const d = deferred();
    const base = core.messaging;
    core.messaging = (cmd: string, args: unknown) => (cmd === 'add_jobs' ? d.promise.then(() => base(cmd, args)) : base(cmd, args));
    let shown = 0;
    render(
      <UiProvider toastStore={toast}>
        <SendTab account={{ ...account, id: acc }} showJobs={() => shown++} />
      </UiProvider>,
    );
    await flush();
    await type(document.querySelector('textarea')!, 'Chào {name}');
    await setup();
    expect(button(label).disabled).toBe(false);
    await act(async () => {
      fireEvent.click(button(label));
      fireEvent.click(button(label));
    });
    await flush();
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.compose .row button')].filter((b) =>
      ['Gửi ngay', 'Lên lịch', 'Lên lịch lặp'].includes(b.textContent!),
    );
    expect(buttons.length).toBeGreaterThan(0);
    expect(buttons.every((b) => b.disabled)).toBe(true);
    await click(button(label));
    await act(async () => d.resolve(null));
    await flush();
    await flush();
    expect(calls('add_jobs').length).toBe(1);
    expect(core.batches.length).toBe(1);
    expect(shown).toBe(1);
  });

  it('the buttons stay disabled while the members of a picked group are read', async () => {
    core.addContact('q-members', { id: 'g1', name: 'Nhóm A', kind: 'group' });
    putHandOver('q-members', ['g1']);
    const d = deferred();
    core.groupMembers.set('g1', [{ uid: '101', name: 'An', avatar: null, role: 'member', me: false, isFriend: false }]);
    const base = core.messaging;
    core.messaging = (cmd: string, args: unknown) => (cmd === 'list_group_members' ? d.promise.then(() => base(cmd, args)) : base(cmd, args));
    render(
      <UiProvider toastStore={toast}>
        <SendTab account={{ ...account, id: 'q-members' }} showJobs={() => {}} />
      </UiProvider>,
    );
    await flush();
    await type(document.querySelector('textarea')!, 'Chào {name}');
    await act(async () => void fireEvent.click(screen.getByLabelText(/Gửi riêng cho từng thành viên/)));
    await click(button('Gửi ngay'));
    expect(button('Gửi ngay').disabled).toBe(true);
    await click(button('Gửi ngay'));
    await act(async () => d.resolve(null));
    await flush();
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(calls('list_group_members').length).toBe(1);
    expect(calls('add_jobs').length).toBe(1);
  });

  it('"Chọn {n} đang hiện" carries the send tab\'s own title', async () => {
    core.addContact('q-title', { id: 'f1', name: 'Lan' });
    render(
      <UiProvider toastStore={toast}>
        <SendTab account={{ ...account, id: 'q-title' }} showJobs={() => {}} />
      </UiProvider>,
    );
    await flush();
    await flush();
    await flush();
    expect(button('Chọn 1 đang hiện').title).toBe('Chọn thêm mọi dòng đang hiện theo bộ lọc');
  });
});
