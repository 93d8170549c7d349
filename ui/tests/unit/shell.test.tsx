import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import { App } from '../../src/App';
import { Placement } from '../../src/shell/placement';
import { putHandOver, takeHandOver } from '../../src/tabs/contacts/model';
import { getSearch, setSearch } from '../../src/tabs/facebook/memory';
import { UiProvider, useUi, type Ui } from '../../src/ui/context';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

let core: InstanceType<typeof FakeCore>;
let transport: TestTransport;

beforeEach(() => {
  transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) });
  setTransport(transport);
  // jsdom has no layout observer
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
// Preact runs effects after the next frame or, failing that, after a 100 ms
// timer; let the last such timer fire while the page's globals still exist.
afterAll(() => new Promise((r) => setTimeout(r, 150)));

describe('dialogs', () => {
  let ui: Ui;
  function Grab() {
    ui = useUi();
    return null;
  }
  beforeEach(() => {
    render(
      <UiProvider>
        <Grab />
      </UiProvider>,
    );
  });

  it('prompt answers the typed text untrimmed on Enter, null on Escape and backdrop', async () => {
    let answer: Promise<string | null>;
    act(() => void (answer = ui.prompt('Tên?', 'cũ', { ok: 'Lưu', placeholder: 'p' })));
    const input = (await screen.findByRole('textbox')) as HTMLInputElement;
    expect(input.value).toBe('cũ');
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute('spellcheck')).toBe('false');
    fireEvent.input(input, { target: { value: '  mới  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await answer!).toBe('  mới  ');

    act(() => void (answer = ui.prompt('Tên?')));
    fireEvent.keyDown(await screen.findByRole('textbox'), { key: 'Escape' });
    expect(await answer!).toBeNull();

    act(() => void (answer = ui.prompt('Tên?')));
    await screen.findByRole('textbox');
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    expect(await answer!).toBeNull();
  });

  it('confirm focuses Huỷ, Enter does not confirm, the danger button does', async () => {
    let answer: Promise<boolean>;
    act(() => void (answer = ui.confirm('Xoá?', { ok: 'Xoá', danger: true })));
    const cancel = await screen.findByText('Huỷ');
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Enter' });
    expect(screen.queryByText('Xoá?')).not.toBeNull(); // still open
    const ok = screen.getByText('Xoá');
    expect(ok.className).toBe('danger');
    fireEvent.click(ok);
    expect(await answer!).toBe(true);
    expect(screen.queryByText('Xoá?')).toBeNull();
  });

  it.each([
    ['an action that is itself a cancel', { ok: 'Huỷ bài', danger: true }, ['Không huỷ', 'Huỷ bài']],
    ['any other action', { ok: 'Xoá', danger: true }, ['Huỷ', 'Xoá']],
    ['a no of its own', { ok: 'Huỷ 3 lệnh', cancel: 'Để sau' }, ['Để sau', 'Huỷ 3 lệnh']],
  ])('confirm buttons for %s: never two that say "Huỷ"', async (_, opts, labels) => {
    let answer: Promise<boolean>;
    act(() => void (answer = ui.confirm('?', opts)));
    await screen.findByText(labels[1]);
    expect([...document.querySelectorAll('.modal-actions button')].map((b) => b.textContent)).toEqual(labels);
    fireEvent.click(screen.getByText(labels[0]));
    expect(await answer!).toBe(false);
  });

  it('only one dialog at a time: a second one answers the first as cancelled', async () => {
    let first: Promise<boolean>, second: Promise<boolean>;
    act(() => void (first = ui.confirm('Một?')));
    act(() => void (second = ui.confirm('Hai?')));
    expect(await first!).toBe(false);
    expect(screen.queryByText('Một?')).toBeNull();
    fireEvent.click(await screen.findByText('OK'));
    expect(await second!).toBe(true);
  });

  it('busy-call wrapper shows done text or the error text and never throws', async () => {
    await act(async () => {
      expect(await ui.run(() => Promise.resolve(5), 'Xong')).toBe(5);
    });
    await act(async () => {
      expect(await ui.run(() => Promise.reject('db: locked'))).toBeUndefined();
    });
  });
});

describe('shell', () => {
  it('drops a page-status reply that arrives after the selection moved on', async () => {
    const a = core.addAccountRow('A', 'zalo', { status: 'logged_in' });
    const b = core.addAccountRow('B', 'zalo', { status: 'logged_in' });
    core.pageStatus.set(a.id, { windowOpen: true, loggedIn: true, host: 'chat.zalo.me' });
    core.pageStatus.set(b.id, { windowOpen: false, loggedIn: false });
    // A's status answers slowly; B's at once.
    const slow = core.invoke.bind(core);
    core.invoke = async (cmd: string, args: { accountId?: string }) => {
      if (cmd === 'zalo_status' && args.accountId === a.id) await new Promise((r) => setTimeout(r, 150));
      return slow(cmd, args);
    };
    render(<App />);
    const itemB = await screen.findByText('B');
    fireEvent.click(itemB);
    await new Promise((r) => setTimeout(r, 300));
    // B is selected; A's late "Đang kết nối" must not show for B.
    expect(document.querySelector('.topbar .status')!.textContent).toBe('Zalo chưa chạy (phiên đã lưu, tự mở khi cần)');
  });

  it('the status chip keeps the last known page status until a newer answer, and marks it when polls go unanswered', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const a = core.addAccountRow('A', 'zalo', { status: 'new' });
    // Each status call waits for the test to settle it.
    const calls: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const base = core.invoke.bind(core);
    core.invoke = (cmd: string, args: { accountId?: string }) =>
      cmd === 'zalo_status' && args.accountId === a.id
        ? new Promise((resolve, reject) => calls.push({ resolve, reject }))
        : base(cmd, args);
    render(<App />);
    await screen.findByText('Đổi tên');
    const chip = () => document.querySelector('.topbar .status') as HTMLElement;
    const noAnswer = { error: 'Bridge không trả lời sau 3s (method status). Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.', loggedIn: false, windowOpen: true };
    const loadError = {
      text: 'Không tải được trang Zalo: không tìm thấy máy chủ chat.zalo.me, hãy kiểm tra kết nối mạng. Tự tải lại sau 15 giây.',
      reason: 'không tìm thấy máy chủ chat.zalo.me, hãy kiểm tra kết nối mạng',
      detail: 'Error resolving “chat.zalo.me”: Name or service not known',
      failures: 2,
      reloadInSecs: 15,
    };
    const steps: [string, (c: (typeof calls)[number]) => void, string, string][] = [
      ['the page answers', (c) => c.resolve({ windowOpen: true, loggedIn: true, host: 'chat.zalo.me' }), 'ok', 'Đang kết nối'],
      ['the status call times out', (c) => c.resolve(noAnswer), 'ok', 'Đang kết nối'],
      ['the command fails', (c) => c.reject('db: database is locked'), 'ok', 'Đang kết nối'],
      ['a third poll without an answer', (c) => c.resolve(noAnswer), 'warn', 'Đang kết nối (trang chưa trả lời)'],
      ['the page could not be loaded', (c) => c.resolve({ loggedIn: false, windowOpen: true, url: 'https://chat.zalo.me/', error: `${loadError.text} (x)`, loadError }), 'warn', loadError.text],
      ['the QR page', (c) => c.resolve({ windowOpen: true, loggedIn: false, host: 'id.zalo.me' }), 'warn', 'Zalo đang chờ quét QR (tab Zalo)'],
    ];
    for (const [i, [what, settle, cls, text]] of steps.entries()) {
      if (i > 0) {
        const before = chip().textContent;
        act(() => void vi.advanceTimersByTime(5000));
        await vi.waitFor(() => expect(calls.length).toBe(i + 1));
        // While the call runs the chip shows what was known before it.
        expect(chip().textContent, what).toBe(before);
      } else await vi.waitFor(() => expect(calls.length).toBe(1));
      await act(async () => settle(calls[i]));
      await vi.waitFor(() => expect(chip().textContent, what).toBe(text));
      expect(chip().className, what).toBe(`status ${cls}`);
    }
    // The failure's full text, with the engine's words, is the chip's tooltip.
    act(() => void vi.advanceTimersByTime(5000));
    await vi.waitFor(() => expect(calls.length).toBe(steps.length + 1));
    await act(async () => calls[steps.length].resolve({ loggedIn: false, windowOpen: true, error: `${loadError.text} (x)`, loadError }));
    await vi.waitFor(() => expect(chip().textContent).toBe(loadError.text));
    expect(chip().title).toBe(`${loadError.text} (x)`);
  });

  it('shows the busy pill from window-busy and counts the time', async () => {
    const a = core.addAccountRow('A');
    render(<App />);
    await screen.findByText('Đổi tên');
    act(() => transport.emit('window-busy', { accountId: a.id, busy: true, note: '' }));
    expect(document.querySelector('.task-text')!.textContent).toBe('Đang thao tác trong Zalo');
    act(() => transport.emit('fb-enrich-progress', { accountId: a.id, done: 1, total: 4, name: 'Nhóm X' }));
    expect(document.querySelector('.task-count')!.textContent).toBe('2/4');
    expect((document.querySelector('.task-bar') as HTMLElement).style.width).toBe('25%');
    expect(document.querySelector('.task-pill')!.getAttribute('title')).toBe('Đang thao tác trong Zalo · Nhóm X');
    act(() => transport.emit('fb-enrich-progress', { accountId: a.id, done: 0, total: 0, name: null }));
    expect(document.querySelector('.task-count')).toBeNull(); // done >= total removes it; no NaN
    act(() => transport.emit('window-busy', { accountId: a.id, busy: false, note: null }));
    expect(document.querySelector('.task-pill')).toBeNull();
  });

  it('the first-run screen says the Zalo page opens inside this window, in its tab', async () => {
    render(<App />);
    const text = await screen.findByText(/^Chưa có tài khoản Zalo nào/);
    expect(text.textContent).toBe(
      'Chưa có tài khoản Zalo nào. Thêm tài khoản đầu tiên: trang Zalo sẽ mở ở tab Zalo ngay trong cửa sổ này để bạn quét mã QR đăng nhập.',
    );
  });

  it('removing an account removes what the UI keeps for it: the people imported from files, the search, the hand-overs', async () => {
    const a = core.addAccountRow('A', 'zalo', { status: 'logged_in' });
    const b = core.addAccountRow('B', 'zalo', { status: 'logged_in' });
    const people = (id: string) => JSON.stringify([{ id: 'p:0901234567', kind: 'phone', name: `Khách của ${id}`, phone: '0901234567' }]);
    localStorage.setItem(`quorvane:imported_members:${a.id}`, people(a.id));
    localStorage.setItem(`quorvane:imported_members:${b.id}`, people(b.id));
    localStorage.setItem('quorvane:export_dir', '/home/shop/xuat');
    setSearch(b.id, { keyword: 'spa hà nội' });
    putHandOver(b.id, ['p:0901234567']);
    render(<App />);
    fireEvent.click(await screen.findByText('B'));
    fireEvent.click(await screen.findByText('Xoá'));
    fireEvent.click(document.querySelector('.modal .danger')!);
    await waitFor(() => expect(screen.queryByText('B')).toBeNull());
    expect(localStorage.getItem(`quorvane:imported_members:${b.id}`)).toBeNull();
    expect(getSearch(b.id).keyword).toBe('');
    expect(takeHandOver(b.id)).toBeUndefined();
    // what belongs to the other account, or to none, stays
    expect(localStorage.getItem(`quorvane:imported_members:${a.id}`)).toBe(people(a.id));
    expect(localStorage.getItem('quorvane:export_dir')).toBe('/home/shop/xuat');
    localStorage.clear();
  });

  it('locks the tabs of an account that is not logged in', async () => {
    core.addAccountRow('A');
    render(<App />);
    const send = (await screen.findByText('Gửi tin 🔒')) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(send.title).toBe('Đăng nhập tài khoản này trước khi dùng');
    expect((screen.getByText('Cài đặt') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failed account list load shows the error text in the toast', async () => {
    core.addAccountRow('A');
    render(<App />);
    await screen.findByText('Đổi tên');
    core.failNext('list_accounts', 'db: database is locked');
    act(() => transport.emit('accounts-changed'));
    expect(await screen.findByText('db: database is locked')).toBeTruthy();
    expect(screen.getAllByText('A').length).toBeGreaterThan(0); // previous list kept
  });

  it('the Zalo pane shows dashes before the overview and no NaN with a zero cap', async () => {
    const a = core.addAccountRow('A', 'zalo', { status: 'logged_in' });
    core.overview.set(a.id, {
      sentToday: 150, pending: 2, running: 0, doneTotal: 9, failed7d: 1, lastSentAt: null, nextRunAt: null,
      batchesActive: 1, friends: 3, groups: 4, unread: 5, pinned: 0, dailyCap: 100, syncedAt: null, quietNow: false, paused: true,
    });
    render(<App />);
    fireEvent.click(await screen.findByText('Cài đặt'));
    await screen.findByText('150');
    expect(screen.getByText(/100/).textContent).toContain('/ 100');
    const bar = document.querySelector('.ov-card .bar-done') as HTMLElement;
    expect(bar.style.width).toBe('100%');
    expect(bar.className).toBe('bar-done full');
    expect(screen.getByText('Bộ lập lịch đang tạm dừng (tab Lịch gửi).')).toBeTruthy();
    expect(document.body.textContent).not.toContain('NaN');
  });
});

describe('page-initiated export', () => {
  it('asks for a folder once, stores it, and tells the page how it went', async () => {
    localStorage.clear();
    const a = core.addAccountRow('A', 'zalo', { status: 'logged_in' });
    const folders: string[] = [];
    const pageCalls: unknown[] = [];
    const exports: unknown[] = [];
    const base = core.invoke.bind(core);
    core.invoke = async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'export_conversation') {
        exports.push(args);
        if (args.targetId === 'bad') throw 'Không mở được hội thoại';
        return { dir: `${args.outDir}/export-1`, messages: 12 };
      }
      if (cmd === 'zalo_call') {
        pageCalls.push(args);
        return null;
      }
      return base(cmd, args);
    };
    core.native = async (op: string) => {
      if (op === 'choose_folder') {
        folders.push(op);
        return '/home/u/Xuất';
      }
      return op === 'app_version' ? '1' : null;
    };
    render(<App />);
    await screen.findByText('Đổi tên');
    act(() => transport.emit('zalo-export', { accountId: a.id, targetId: 't1', name: 'Lan' }));
    expect(await screen.findByText('Đã xuất Lan: /home/u/Xuất/export-1')).toBeTruthy();
    expect(localStorage.getItem('quorvane:export_dir')).toBe('/home/u/Xuất');
    expect(exports[0]).toEqual({ accountId: a.id, targetId: 't1', targetName: 'Lan', outDir: '/home/u/Xuất', maxMessages: 2000, withImages: true });
    act(() => transport.emit('zalo-export', { accountId: a.id, targetId: 'bad', name: 'Hùng' }));
    expect(await screen.findByText('Không mở được hội thoại')).toBeTruthy();
    expect(folders).toHaveLength(1);
    expect(pageCalls).toEqual([
      { accountId: a.id, method: 'toast', params: { text: 'Đã xuất 12 tin nhắn vào /home/u/Xuất/export-1', ok: true }, timeoutMs: null },
      { accountId: a.id, method: 'toast', params: { text: 'Xuất thất bại: Không mở được hội thoại', ok: false }, timeoutMs: null },
    ]);
  });
});

describe('a bulk recall that ends with a note', () => {
  // what the core sends when the tool-sent run finds the Zalo page on its QR login
  const QR = 'Zalo đang ở trang đăng nhập (mã QR). Mở tab Zalo và quét mã bằng điện thoại.';
  const bulk = (accountId: string, running: boolean, note: string | null) =>
    act(() => transport.emit('friends-bulk', { accountId, kind: 'tool', done: 0, total: 3, running, note }));
  const notice = () => document.querySelector('.bulk-end')?.textContent ?? null;
  const tab = async (label: string) => {
    const el = await screen.findByText(label);
    await act(async () => void fireEvent.click(el));
  };

  it('tells it wherever the user is and keeps it in the friends tab until closed', async () => {
    withFriends(core);
    const a = core.addAccountRow('A', 'zalo', { status: 'logged_in' });
    core.addFriend(a.id, { id: 's1', status: 'sent' });
    render(<App />);
    await tab('Kết bạn');
    bulk(a.id, true, null);
    expect(document.querySelector('.bulk-notice')!.textContent).toContain('Đang thu hồi lời mời do tool gửi: 0/3…');
    bulk(a.id, false, QR);
    const told = `Thu hồi lời mời do tool gửi đã dừng sau 0/3: ${QR}`;
    expect(notice()).toBe(`${told}Đóng`);
    expect(document.getElementById('toast')!.textContent).toBe(told);
    // a reload from the core's events keeps it
    await act(async () => transport.emit('friends-changed'));
    expect(notice()).toBe(`${told}Đóng`);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Đóng' })));
    expect(notice()).toBeNull();

    // a run that ends while another tab is shown: the toast there, the note when the friends tab opens
    await tab('Lịch gửi');
    bulk(a.id, true, null);
    bulk(a.id, false, QR);
    expect(document.getElementById('toast')!.textContent).toBe(told);
    await tab('Kết bạn');
    expect(notice()).toBe(`${told}Đóng`);
    // a new run of the account replaces it; a run that ends without a note says nothing more
    bulk(a.id, true, null);
    expect(notice()).toBeNull();
    bulk(a.id, false, null);
    expect(notice()).toBeNull();
  });
});

describe('page views', () => {
  it('a placed view is hidden while a dialog is open, and placed again after', async () => {
    const sent: unknown[] = [];
    const p = new Placement(async (id, box) => void sent.push([id, box]));
    await p.place('a', { x: 240, y: 100, w: 784, h: 554 });
    p.setDialogOpen(true);
    await p.place('b', { x: 240, y: 100, w: 784, h: 554 }); // placed hidden while the dialog is open
    p.setDialogOpen(false);
    await p.place('b', null);
    await p.settled();
    expect(sent).toEqual([
      ['a', { x: 240, y: 100, w: 784, h: 554 }],
      ['a', null],
      ['b', null],
      ['a', { x: 240, y: 100, w: 784, h: 554 }],
      ['b', { x: 240, y: 100, w: 784, h: 554 }],
      ['b', null],
    ]);
  });
});

describe('an editor holding typed changes', () => {
  const MSG = 'Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?';
  const modal = () => document.querySelector('.modal');
  const click = async (el: Element) => {
    // as a keyboard user does: the control has the keyboard when it is pressed
    (el as HTMLElement).focus();
    await act(async () => void fireEvent.click(el));
  };
  const byText = (sel: string, text: string) => [...document.querySelectorAll(sel)].find((e) => e.textContent === text)!;
  const tabButton = (label: string) => byText('.tabs .tab', label);
  const typeIn = async (el: Element, text: string) => {
    (el as HTMLElement).focus();
    await act(async () => void fireEvent.input(el, { target: { value: text } }));
  };
  const appSettings = () => document.querySelector('.sidebar .side-item')!;
  const shown = () => document.querySelector('.tabs .tab.active')?.textContent;
  const selected = () => document.querySelector('.acct-item.active .acct-name')?.textContent;

  // the editors, each opened with a change typed into its field (returned)
  const editors: [string, () => Promise<Element>][] = [
    ['the rule editor', async () => {
      await click(tabButton('Trả lời tự động'));
      await click(await screen.findByText('+ Thêm luật'));
      const f = document.querySelector('.rule-edit textarea')!;
      await typeIn(f, 'giá sỉ');
      return f;
    }],
    ['the template editor', async () => {
      await click(tabButton('Cài đặt'));
      await click(await screen.findByText('Mẫu tin nhắn (0)'));
      await click(await screen.findByText('+ Thêm mẫu'));
      const f = document.querySelector('.templates-card .tpl-edit textarea')!;
      await typeIn(f, 'Chào {name}');
      return f;
    }],
  ];
  // the ways of leaving the screen, and where the user is after each
  const paths: [string, () => Promise<void>, () => unknown, () => Element | null][] = [
    ['another tab', () => click(tabButton('Lịch gửi')), () => shown(), () => tabButton('Lịch gửi')],
    ['another account', () => click(document.querySelectorAll('.acct-item')[1]), () => selected(), () => document.querySelectorAll('.acct-item')[1]],
    ['the application settings', () => click(appSettings()), () => document.querySelector('.acct-title')?.textContent, () => appSettings()],
  ];

  for (const [editor, open] of editors)
    for (const [path, leave, where, control] of paths)
      it(`${editor}: leaving for ${path} asks first; "Sửa tiếp" keeps the editor and its text, "Bỏ thay đổi" goes`, async () => {
        core.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
        core.addAccountRow('Shop B', 'zalo', { status: 'logged_in' });
        render(<App />);
        await screen.findByText('Lịch gửi');
        const field = await open();
        const here = [shown(), selected(), document.querySelector('.acct-title')?.textContent];
        const before = where();

        await leave();
        expect(modal()!.querySelector('.modal-msg')!.textContent).toBe(MSG);
        expect([...modal()!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Sửa tiếp', 'Bỏ thay đổi']);
        await click(byText('.modal button', 'Sửa tiếp'));
        expect(modal()).toBeNull();
        expect([shown(), selected(), document.querySelector('.acct-title')?.textContent, where()]).toEqual([...here, before]);
        expect(field.isConnected && (field as HTMLTextAreaElement).value).toBe(editor === 'the rule editor' ? 'giá sỉ' : 'Chào {name}');
        // the keyboard is back in the field it was typed into
        await waitFor(() => expect(document.activeElement).toBe(field));

        await leave();
        await click(byText('.modal button', 'Bỏ thay đổi'));
        expect(modal()).toBeNull();
        expect(where()).not.toEqual(before);
        expect(field.isConnected).toBe(false);
        // the keyboard stays on the control that made the change
        expect(document.activeElement).toBe(control());
      });

  it('nothing is asked when the editor holds no change, nor when nothing closes it, and a draft left on another sub-tab asks too', async () => {
    core.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
    render(<App />);
    await screen.findByText('Lịch gửi');
    await click(tabButton('Trả lời tự động'));
    await click(await screen.findByText('+ Thêm luật'));
    await click(tabButton('Lịch gửi'));
    expect([modal(), shown()]).toEqual([null, 'Lịch gửi']);

    const [, openTemplate] = editors[1];
    await openTemplate();
    await click(tabButton('Cài đặt'));
    expect([modal(), !!document.querySelector('.templates-card .tpl-edit')]).toEqual([null, true]);
    // the sub-tab changes, the draft stays: leaving the tab still asks
    await click(screen.getByText('Tài khoản'));
    await click(tabButton('Gửi tin'));
    expect(modal()!.querySelector('.modal-msg')!.textContent).toBe(MSG);
    await click(byText('.modal button', 'Sửa tiếp'));
    await click(screen.getByText('Mẫu tin nhắn (0)'));
    expect((document.querySelector('.templates-card .tpl-edit textarea') as HTMLTextAreaElement).value).toBe('Chào {name}');
  });
});
