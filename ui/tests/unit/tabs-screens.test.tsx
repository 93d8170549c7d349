import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { ContactsTab } from '../../src/tabs/contacts/ContactsTab';
import { JobsTab } from '../../src/tabs/jobs/JobsTab';
import { SettingsTab } from '../../src/tabs/settings/SettingsTab';
import { TAB_SCREENS, TabContent } from '../../src/tabs/TabContent';
import { tabsOf } from '../../src/shell/tabs';
import { ShellContext } from '../../src/shell/ShellContext';
import { Placement } from '../../src/shell/placement';
import { UiProvider } from '../../src/ui/context';

afterEach(cleanup);

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };

const job = (id: string, targetName: string) => ({
  id, accountId: 'a1', targetId: id, targetName, text: 'hi', runAt: 1_700_000_000, status: 'pending', result: null,
  sentText: null, error: null, attempts: 0, images: [], splitImages: false, batchId: null, sentAt: null, viaGroupName: null, phone: null,
});

describe('jobs tab loads', () => {
  it('shows the load started last when replies come back out of order', async () => {
    const waiting: ((v: unknown) => void)[] = [];
    const transport = new TestTransport({
      invoke: (cmd) => {
        if (cmd === 'list_jobs') return new Promise((r) => waiting.push(r));
        if (cmd === 'list_batches') return [];
        if (cmd === 'scheduler_info') return { paused: false, quietNow: false, capped: false, dailyCap: 0, sentToday: 0 };
        if (cmd === 'count_jobs') return { total: 1, pending: 1, running: 0, done: 0, failed: 0, cancelled: 0, nextRunAt: 1_700_000_000 };
        throw `unexpected ${cmd}`;
      },
    });
    setTransport(transport);
    render(
      <UiProvider>
        <JobsTab account={account} />
      </UiProvider>,
    );
    await act(async () => {});
    expect(waiting.length).toBe(1);
    await act(async () => transport.emit('jobs-changed'));
    expect(waiting.length).toBe(2);
    await act(async () => waiting[1]([job('j2', 'Người mới')]));
    await act(async () => waiting[0]([job('j1', 'Người cũ')]));
    expect(screen.queryByText('Người mới')).not.toBeNull();
    expect(screen.queryByText('Người cũ')).toBeNull();
  });
});

describe('settings tab of a Facebook account', () => {
  it('offers the account and safe-posting sub-tabs with one cap field', async () => {
    let saved: Record<string, unknown> | null = null;
    const stored = { schedulerPaused: true, hiddenPin: '9', quietEnabled: false, quietFrom: '22:00', quietTo: '07:00', dailyCap: 150, phoneDailyCap: 10, fbDailyCap: 3, autoReplyEnabled: false, fbUserAgent: 'UA' };
    setTransport(
      new TestTransport({
        invoke: (cmd, args) => {
          if (cmd === 'account_settings') return { ...stored };
          if (cmd === 'save_account_settings') return void (saved = args.settings as Record<string, unknown>);
          if (cmd === 'scheduler_info') return { paused: true, quietNow: true, dailyCap: 150, sentToday: 1, phoneDailyCap: 10, phoneSentToday: 0 };
          if (cmd === 'list_templates') return [];
          throw `unexpected ${cmd}`;
        },
      }),
    );
    render(
      <UiProvider>
        <SettingsTab account={{ ...account, kind: 'facebook' }} pane={<div>pane</div>} />
      </UiProvider>,
    );
    await act(async () => {});
    expect([...document.querySelectorAll('.settings-seg button')].map((b) => b.textContent)).toEqual(['Tài khoản', 'Giờ đăng an toàn']);
    fireEvent.click(screen.getByText('Giờ đăng an toàn'));
    expect(screen.getByText('Giờ đăng an toàn · Shop')).not.toBeNull();
    const caps = document.querySelectorAll('.safe-card input[type=number]');
    expect(caps.length).toBe(1);
    fireEvent.input(caps[0], { target: { value: '4.9' } });
    // the time fields are disabled while quiet hours are off, but still saved
    expect((document.querySelector('.safe-card input[type=time]') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('Hiện đang trong khung giờ im lặng.')).not.toBeNull();
    await act(async () => fireEvent.click(screen.getByText('Lưu')));
    await act(async () => {});
    expect(saved).toEqual({ ...stored, fbDailyCap: 4 });
  });
});

describe('every tab the tab bar offers has a screen', () => {
  const offered = (['zalo', 'facebook'] as const).flatMap((kind) => tabsOf({ kind }).map(([key, label]) => [kind, key, label] as const));

  it.each(offered)('%s account, tab %s (%s)', async (kind, key) => {
    expect(TAB_SCREENS[key], `no screen for "${key}"`).toBeDefined();
    // every call stays unanswered: the screen draws its first state
    setTransport(new TestTransport({ invoke: () => new Promise(() => {}), native: () => new Promise(() => {}) }));
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    };
    const { container } = render(
      <UiProvider>
        <ShellContext.Provider value={{ placement: new Placement(async () => {}) }}>
          <TabContent
            tab={key}
            account={{ ...account, kind }}
            page={null}
            refreshPage={() => {}}
            selectTab={() => {}}
            syncCounter={0}
            syncRunning={false}
            syncContacts={async () => {}}
          />
        </ShellContext.Provider>
      </UiProvider>,
    );
    await act(async () => {});
    expect(container.querySelector('.empty-pane')).toBeNull();
    expect(container.firstElementChild).not.toBeNull();
  });
});

describe('settings tab templates', () => {
  it('keeps the unsaved name and text of the template editor across a change of sub-tab', async () => {
    const templates = [{ id: 't1', accountId: 'a1', name: 'Chào', text: 'Xin chào {name}', images: [], splitImages: false, createdAt: 1, updatedAt: 1 }];
    const saved: unknown[] = [];
    setTransport(
      new TestTransport({
        invoke: (cmd, args) => {
          if (cmd === 'account_settings') return { dailyCap: 0 };
          if (cmd === 'scheduler_info') return { paused: false, quietNow: false, dailyCap: 0, sentToday: 0, phoneDailyCap: 0, phoneSentToday: 0 };
          if (cmd === 'list_templates') return templates;
          if (cmd === 'save_template') return void saved.push(args);
          throw `unexpected ${cmd}`;
        },
      }),
    );
    render(
      <UiProvider>
        <SettingsTab account={account} pane={<div>pane</div>} />
      </UiProvider>,
    );
    for (let i = 0; i < 5; i++) await act(async () => {});
    const sub = (label: string) => act(() => void fireEvent.click(screen.getByText(label)));
    const fieldValues = () =>
      [document.querySelector<HTMLInputElement>('.tpl-edit input')!.value, document.querySelector<HTMLTextAreaElement>('.tpl-edit textarea')!.value];

    // a new template
    await sub('Mẫu tin nhắn (1)');
    await act(() => void fireEvent.click(screen.getByText('+ Thêm mẫu')));
    fireEvent.input(document.querySelector('.tpl-edit input')!, { target: { value: 'Khuyến mãi' } });
    fireEvent.input(document.querySelector('.tpl-edit textarea')!, { target: { value: 'Giảm 20% cho {name}' } });
    await sub('Giờ gửi an toàn');
    await sub('Tài khoản');
    await sub('Mẫu tin nhắn (1)');
    expect(fieldValues()).toEqual(['Khuyến mãi', 'Giảm 20% cho {name}']);
    expect(screen.getByText('+ Thêm mẫu').hasAttribute('disabled')).toBe(true);

    // "Huỷ" on what was typed asks first, as Escape does
    await act(() => void fireEvent.click(screen.getByText('Huỷ')));
    expect(document.querySelector('.modal-msg')!.textContent).toBe('Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
    await act(async () => void fireEvent.click(screen.getByText('Bỏ thay đổi')));
    expect(document.querySelector('.tpl-edit')).toBeNull();

    // an existing template edited in place
    await act(() => void fireEvent.click(screen.getByText('Sửa')));
    fireEvent.input(document.querySelector('.tpl-edit textarea')!, { target: { value: 'Chào {name} nhé' } });
    await sub('Giờ gửi an toàn');
    await sub('Mẫu tin nhắn (1)');
    expect(fieldValues()).toEqual(['Chào', 'Chào {name} nhé']);
    await act(async () => void fireEvent.click(screen.getByText('Lưu mẫu')));
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(saved).toEqual([{ accountId: 'a1', id: 't1', name: 'Chào', text: 'Chào {name} nhé', images: [], splitImages: false }]);
  });
});

describe('contacts tab, first open after a page load', () => {
  const SYNCED = Date.UTC(2024, 0, 1, 3, 0) / 1000;
  const contact = (id: string, name: string) => ({
    accountId: 'x', id, kind: 'friend', name, avatar: null, source: 'sync', hidden: false, pinned: false, unread: 0, lastMsgAt: null,
    excluded: false, tags: [],
  });

  it.each([
    // how the automatic refresh ends, the rows shown after it
    ['fails', null, ['Lan', 'Minh']],
    ['succeeds', [contact('u1', 'Lan'), contact('u2', 'Minh'), contact('u3', 'Mới')], ['Lan', 'Minh', 'Mới']],
  ])('shows the stored contacts and sync time while the refresh runs and after it %s', async (how, refreshed, after) => {
    const accountId = `contacts-${how}`; // each case is a first open of its own account
    let endRefresh: (ok: boolean) => void = () => {};
    setTransport(
      new TestTransport({
        invoke: (cmd) => {
          if (cmd === 'list_contacts') return [contact('u1', 'Lan'), contact('u2', 'Minh')];
          if (cmd === 'account_overview') return { syncedAt: SYNCED };
          if (cmd === 'refresh_threads')
            return new Promise((resolve, reject) => (endRefresh = (ok) => (ok ? resolve(refreshed) : reject('Zalo chưa đăng nhập'))));
          throw `unexpected ${cmd}`;
        },
      }),
    );
    render(
      <UiProvider>
        <ContactsTab account={{ ...account, id: accountId }} syncCounter={0} syncRunning={false} syncContacts={async () => {}} showSend={() => {}} />
      </UiProvider>,
    );
    const settle = async () => {
      for (let i = 0; i < 5; i++) await act(async () => {});
    };
    const names = () => [...document.querySelectorAll('.list li .name')].map((n) => n.textContent);
    const summary = () => document.querySelector('.list .summary')!.textContent!;
    await settle();
    expect(screen.getByText(/Đang đọc…/)).not.toBeNull();
    expect(names()).toEqual(['Lan', 'Minh']);
    expect(summary()).toMatch(/^2 bạn bè · 0 nhóm · đã chọn 0 người nhận · đồng bộ lúc /);
    await act(async () => endRefresh(refreshed !== null));
    await settle();
    expect(names()).toEqual(after);
    expect(summary()).toMatch(/ · đồng bộ lúc /);
    expect(summary()).not.toMatch(/chưa đồng bộ lần nào/);
  });
});
