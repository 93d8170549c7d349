// Number fields that store their value when they are left: what is typed
// survives a re-render of the form before that (an event reload, a list
// arriving), and leaving the field stores the clamped value.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { clearDrafts, draftValue } from '../../src/lib/draft';
import { FriendsTab } from '../../src/tabs/friends/FriendsTab';
import { SendTab } from '../../src/tabs/send/SendTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: 'Shop Zalo', status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };

let core: any;
let transport: TestTransport;

beforeEach(() => {
  transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = withFriends(new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) }));
  setTransport(transport);
  clearDrafts('send:');
  localStorage.clear();
});
afterEach(cleanup);

const flush = () => act(async () => {});
const wait = (check: () => void) => waitFor(check, { timeout: 5000 });

/** Opens a tab; gives what re-renders it from outside and what it stored. */
type Opened = { rerender(): Promise<void>; stored(): Promise<unknown> };

async function friendsTab(key: string): Promise<Opened> {
  render(
    <UiProvider toastStore={createToastStore()}>
      <FriendsTab account={account} />
    </UiProvider>,
  );
  await flush();
  await screen.findByText('Lưu cài đặt');
  return {
    // an import lands: the friends-changed reload brings a new row
    async rerender() {
      core.addFriend('a1', { id: 'r9', name: 'Mai', status: 'queued' });
      await act(async () => transport.emit('friends-changed'));
      await wait(() => expect(document.querySelector('tr[data-id="r9"]')).not.toBeNull());
    },
    async stored() {
      const save = screen.getByRole('button', { name: 'Lưu cài đặt' }) as HTMLButtonElement;
      expect(save.disabled).toBe(false);
      await act(async () => void fireEvent.click(save));
      await flush();
      return core.commands('friend_save_settings')[0].args.settings[key];
    },
  };
}

async function sendTab(key: string, mode: string): Promise<Opened> {
  // the contact list is still loading while the user types
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  const base = core.messaging;
  core.messaging = (cmd: string, args: unknown) => (cmd === 'list_contacts' ? held.then(() => base(cmd, args)) : base(cmd, args));
  core.addContact('a1', { id: 'f1', name: 'Lan' });
  render(
    <UiProvider toastStore={createToastStore()}>
      <SendTab account={account} showJobs={() => {}} />
    </UiProvider>,
  );
  await flush();
  const select = document.querySelector('select option[value="count"]')!.parentElement as HTMLSelectElement;
  await act(async () => void fireEvent.change(select, { target: { value: mode } }));
  return {
    async rerender() {
      await act(async () => release());
      await wait(() => expect(screen.getByText('Lan')).toBeTruthy());
    },
    async stored() {
      return draftValue(`send:a1:${key}`);
    },
  };
}

describe('number fields stored when left', { timeout: 20_000 }, () => {
  it.each([
    ['Tối đa mỗi ngày', '12.6', 12, () => friendsTab('perDay')],
    ['Giãn cách (giây)', '5', 20, () => friendsTab('gapSecs')],
    ['Thu hồi sau (ngày)', '0', 1, () => friendsTab('recallDays')],
    ['Số lần lặp lại (gửi lại toàn bộ danh sách)', '7.9', 7, () => sendTab('repeat', 'count')],
    ['Cách nhau giữa mỗi lần lặp (phút)', '0', 1, () => sendTab('repeatEvery', 'count')],
    ['Ngày trong tháng (1–31)', '45', 31, () => sendTab('monthDay', 'monthly')],
  ])('"%s": typed %j survives a re-render, leaving stores %d', async (label, typed, want, open) => {
    const tab = await open();
    const field = screen.getByLabelText(label) as HTMLInputElement;
    await act(async () => void fireEvent.input(field, { target: { value: typed } }));
    await tab.rerender();
    expect(field.value).toBe(typed);
    await act(async () => void fireEvent.change(field));
    expect(field.value).toBe(String(want));
    expect(await tab.stored()).toBe(want);
  });
});

describe('a typed number counts before the field is left', { timeout: 20_000 }, () => {
  it('one click on "Lưu cài đặt" saves the number just typed', async () => {
    await friendsTab('perDay');
    const field = screen.getByLabelText('Tối đa mỗi ngày') as HTMLInputElement;
    await act(async () => void fireEvent.input(field, { target: { value: '35' } }));
    const save = screen.getByRole('button', { name: 'Lưu cài đặt' }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    expect(screen.getByText('Có thay đổi chưa lưu')).toBeTruthy();
    await act(async () => void fireEvent.click(save));
    await flush();
    expect(core.commands('friend_save_settings').map((c: { args: { settings: { perDay: number } } }) => c.args.settings.perDay)).toEqual([35]);
    // clamping waits for the field to be left: the minimum is stored, the typing stays
    await act(async () => void fireEvent.input(field, { target: { value: '' } }));
    expect(field.value).toBe('');
    await act(async () => void fireEvent.change(field));
    expect(field.value).toBe('1');
  });

  it('the calendar description and its round count follow the day being typed', async () => {
    await sendTab('monthDay', 'monthly');
    const set = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } });
    await act(async () => {
      set('Ngày bắt đầu', '2024-01-01');
      set('Ngày kết thúc', '2024-03-20');
    });
    const desc = () => document.querySelector('.calendar-desc')!.textContent;
    expect(desc()).toContain('vào ngày 1 ');
    expect(desc()).toContain('Sẽ gửi 3 lượt');
    await act(async () => void fireEvent.input(screen.getByLabelText('Ngày trong tháng (1–31)'), { target: { value: '25' } }));
    expect(desc()).toContain('vào ngày 25 ');
    expect(desc()).toContain('Sẽ gửi 2 lượt');
  });
});
