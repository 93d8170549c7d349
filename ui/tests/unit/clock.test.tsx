// Texts that depend on the clock follow it while nothing else changes: the
// ages of contacts, friend requests and replies ("vừa xong", "N phút") and
// the counts of today (from 00:00 at UTC+7), on a fake clock that passes
// midnight at UTC+7 with the lists unchanged.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { ContactsTab } from '../../src/tabs/contacts/ContactsTab';
import { FriendsTab } from '../../src/tabs/friends/FriendsTab';
import { ReplyTab } from '../../src/tabs/reply/ReplyTab';
import { UiProvider } from '../../src/ui/context';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

// 16:58:30 UTC is 23:58:30 at UTC+7; two minutes on it is the next day there.
const START = Date.UTC(2024, 0, 1, 16, 58, 30);
const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'new', createdAt: 0, lastSeen: null, avatar: null };

let core: any;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: START });
  const transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = withFriends(new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) }));
  setTransport(transport);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Lets the clock run `ms` and the screen take what it brings. */
const pass = async (ms: number) => {
  for (let i = 0; i < 5; i++) await act(async () => void vi.advanceTimersByTime(ms / 5));
};
const texts = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.textContent);

const now = () => Math.floor(START / 1000);
const cases: [string, () => void, ComponentChildren, string, string[], string[]][] = [
  [
    'Danh bạ: the age of the last message',
    () => {
      core.addContact('a1', { id: 'u1', name: 'Lan', lastMsgAt: now() - 30 });
      core.addContact('a1', { id: 'u2', name: 'Minh', lastMsgAt: now() - 3590 });
    },
    <ContactsTab account={account} syncCounter={0} syncRunning={false} syncContacts={async () => {}} showSend={() => {}} />,
    '.contacts-tab li[data-id] .when',
    ['vừa xong', '59 phút'],
    ['2 phút', '1 giờ'],
  ],
  [
    'Kết bạn: sent today and the time column',
    () => {
      core.addFriend('a1', { id: 'r1', name: 'Lan', status: 'sent', sentAt: now() - 45 });
      core.addFriend('a1', { id: 'r2', name: 'Minh', status: 'queued', createdAt: now() - 100 });
    },
    <FriendsTab account={account} />,
    '.friends-list .summary, .friends-table td:nth-child(2) small',
    ['Hôm nay đã gửi 1/20 · 1 chờ gửi · 1 đang chờ trả lời · 0 đã kết bạn · tự động gửi tắt · tự động thu hồi tắt', 'gửi vừa xong', 'thêm 1 phút'],
    ['Hôm nay đã gửi 0/20 · 1 chờ gửi · 1 đang chờ trả lời · 0 đã kết bạn · tự động gửi tắt · tự động thu hồi tắt', 'gửi 2 phút', 'thêm 3 phút'],
  ],
  [
    'Trả lời tự động: replies of today and their age',
    () => {
      core.replyLog.push({ id: 1, accountId: 'a1', targetName: 'Lan', incoming: 'giá?', reply: 'Dạ', error: null, at: now() - 40 });
    },
    <ReplyTab account={account} />,
    '.reply-summary, .log-table td:first-child',
    ['Hôm nay đã trả lời 1 tin · 0/0 luật đang bật · bật công tắc để bắt đầu trả lời', 'vừa xong'],
    ['Hôm nay đã trả lời 0 tin · 0/0 luật đang bật · bật công tắc để bắt đầu trả lời', '2 phút'],
  ],
];

describe('texts about time follow the clock', () => {
  it.each(cases)('%s', async (_, setup, screen, sel, before, after) => {
    setup();
    render(<UiProvider>{screen}</UiProvider>);
    await pass(500);
    expect(texts(sel)).toEqual(before);
    const loads = core.commands().length;
    await pass(120_000);
    expect(texts(sel)).toEqual(after);
    // nothing was read again: the clock alone moved the texts
    expect(core.commands().length).toBe(loads);
  });
});
