// Lists before their first answer: they say they are loading, never that
// there is nothing (which invites a needless sync or import), and a first
// load that fails says so instead of showing an empty list.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { clearDrafts } from '../../src/lib/draft';
import { ContactsTab } from '../../src/tabs/contacts/ContactsTab';
import { ComposeTab } from '../../src/tabs/facebook/ComposeTab';
import { GroupsTab } from '../../src/tabs/facebook/GroupsTab';
import { PostsTab } from '../../src/tabs/facebook/PostsTab';
import { FriendsTab } from '../../src/tabs/friends/FriendsTab';
import { JobsTab } from '../../src/tabs/jobs/JobsTab';
import { ReplyTab } from '../../src/tabs/reply/ReplyTab';
import { SendTab } from '../../src/tabs/send/SendTab';
import { SettingsTab } from '../../src/tabs/settings/SettingsTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

const zalo: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'new', createdAt: 0, lastSeen: null, avatar: null };
const fb: Account = { ...zalo, id: 'f1', kind: 'facebook', fbProfileId: null, fbProfileName: null, fbProfileKind: null };

// Answers of the Facebook commands the fake core does not know.
const FACEBOOK: Record<string, unknown> = {
  fb_list_groups: [],
  fb_list_posts: [],
  fb_scheduler_info: { paused: false, quietNow: false, dailyCap: 50, postedToday: 0, capped: false, queued: 0, nextRunAt: null, busy: false },
};

let core: any;
let release: (v: unknown) => void;
let refuse: (e: unknown) => void;

/** Opens a screen whose `held` command waits until the test answers it. */
function open(screenEl: ComponentChildren, held: string) {
  core = withFriends(new FakeCore());
  const transport = new TestTransport({
    invoke: (cmd, args) => {
      if (cmd === held)
        return new Promise((res, rej) => {
          release = res;
          refuse = rej;
        });
      if (cmd in FACEBOOK) return FACEBOOK[cmd];
      return core.invoke(cmd, args);
    },
    native: (op, args) => core.native(op, args),
  });
  setTransport(transport);
  return render(<UiProvider toastStore={createToastStore()}>{screenEl}</UiProvider>);
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

beforeEach(() => {
  clearDrafts('');
  localStorage.clear();
});
afterEach(cleanup);

const LISTS: [string, () => ComponentChildren, string, string, string[], (() => void)?][] = [
  // screen, held command, text of an empty answer, texts that must not show meanwhile, what opens the list
  [
    'Danh bạ',
    () => <ContactsTab account={zalo} syncCounter={0} syncRunning={false} syncContacts={async () => {}} showSend={() => {}} />,
    'list_contacts',
    'Chưa có dữ liệu. Đăng nhập Zalo cho tài khoản này rồi bấm "Đồng bộ từ Zalo" ở bên phải.',
    ['0 bạn bè · 0 nhóm', '(0 bạn bè, 0 nhóm'],
  ],
  [
    'Gửi tin',
    () => <SendTab account={zalo} showJobs={() => {}} />,
    'list_contacts',
    'Chưa có người nhận. Sang tab Danh bạ để đồng bộ từ Zalo hoặc thêm từ file.',
    ['0 người nhận trong danh bạ'],
  ],
  ['Kết bạn', () => <FriendsTab account={zalo} />, 'friend_list', 'Chưa có ai. Nhập file thành viên ở cột bên phải để bắt đầu.', ['Tất cả 0', 'Chưa có ai trong danh sách.']],
  [
    'Lịch gửi',
    () => <JobsTab account={zalo} />,
    'list_jobs',
    'Chưa có lệnh gửi nào. Vào tab Bạn bè hoặc Nhóm, chọn người nhận, soạn tin rồi Gửi ngay hoặc Lên lịch.',
    ['0 chờ · 0 xong · 0 lỗi'],
  ],
  ['Trả lời tự động', () => <ReplyTab account={zalo} />, 'list_auto_replies', 'Chưa có luật nào.', []],
  [
    'Mẫu tin nhắn',
    () => <SettingsTab account={zalo} pane={<div />} />,
    'list_templates',
    'Chưa có mẫu nào.',
    [],
    () => fireEvent.click(screen.getByText(/^Mẫu tin nhắn \(/)),
  ],
  [
    'Nhóm (Facebook)',
    () => <GroupsTab account={fb} showFacebook={() => {}} showCompose={() => {}} />,
    'fb_list_groups',
    'Chưa có nhóm nào. Thêm nhóm bằng một trong ba cách ở bên phải.',
    [],
  ],
  [
    'Đăng bài',
    () => <ComposeTab account={fb} showFacebook={() => {}} showPosts={() => {}} />,
    'fb_list_groups',
    'Chưa có nhóm nào. Sang tab Nhóm để đọc nhóm đã tham gia, tìm theo từ khoá hoặc nhập CSV.',
    [],
  ],
  ['Lịch đăng', () => <PostsTab account={fb} showFacebook={() => {}} />, 'fb_list_posts', 'Chưa có bài nào. Vào tab Đăng bài, tích nhóm, soạn bài rồi Đăng ngay hoặc Lên lịch.', []],
];

describe('a list before its first answer', { timeout: 20_000 }, () => {
  it.each(LISTS)('%s: loading until its list answers, the empty text only after an empty answer', async (_n, el, held, empty, lies, show) => {
    const { container } = open(el(), held);
    await settle();
    show?.();
    const text = () => container.textContent ?? '';
    expect(text()).toContain('Đang tải…');
    expect(text()).not.toContain(empty);
    for (const lie of lies) expect(text()).not.toContain(lie);
    await act(async () => release([]));
    await settle();
    expect(text()).toContain(empty);
    expect(text()).not.toContain('Đang tải…');
  });

  it.each(LISTS)('%s: a first load that fails says so, not that the list is empty', async (_n, el, held, empty, _lies, show) => {
    const { container } = open(el(), held);
    await settle();
    show?.();
    await act(async () => refuse('db: database is locked'));
    await settle();
    expect(container.textContent).toContain('Chưa tải được danh sách: db: database is locked');
    expect(container.textContent).not.toContain(empty);
  });
});
