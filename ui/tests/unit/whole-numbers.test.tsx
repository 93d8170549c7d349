// Numbers typed by the user reach the commands only as whole numbers they
// can bind: a fraction or a number too large for the page to send exactly
// is refused with a Vietnamese text naming the field, before any call, and
// the form keeps what was typed.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { clearDrafts } from '../../src/lib/draft';
import { storageSet } from '../../src/lib/storage';
import { ConversationExport } from '../../src/tabs/contacts/ExportDialogs';
import { ComposeTab } from '../../src/tabs/facebook/ComposeTab';
import { FriendsTab } from '../../src/tabs/friends/FriendsTab';
import { ReplyTab } from '../../src/tabs/reply/ReplyTab';
import { SendTab } from '../../src/tabs/send/SendTab';
import { SettingsTab } from '../../src/tabs/settings/SettingsTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { withFriends } from '../fake-friends.mjs';

const zalo: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };
const fb: Account = { ...zalo, id: 'f1', kind: 'facebook', fbProfileId: null, fbProfileName: null, fbProfileKind: null };
const HUGE = '100000000000000000000'; // 1e20: sent as it is, the binding reads a floating point number
const MAX = '9.007.199.254.740.991';

let core: any;
let toasts: ToastStore;

function open(el: ComponentChildren) {
  core = withFriends(new FakeCore());
  core.addContact('a1', { id: 'u1', name: 'Lan' });
  const group = { id: 'g1', accountId: 'f1', fbId: '901', name: 'Hội chợ', url: 'https://www.facebook.com/groups/901', syncedAt: 0, privacy: 'public', joined: true, source: 'joined', members: null, postable: null, profileId: null, lastPostedAt: null };
  setTransport(
    new TestTransport({
      invoke: (cmd, args) => (cmd === 'fb_list_groups' ? [group] : core.invoke(cmd, args)),
      native: (op, args) => core.native(op, args),
    }),
  );
  toasts = createToastStore();
  render(<UiProvider toastStore={toasts}>{el}</UiProvider>);
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};
const type = (label: string | HTMLElement, value: string) =>
  fireEvent.input(typeof label === 'string' ? screen.getByLabelText(label) : label, { target: { value } });
/** The send tab with a recipient picked and a text written. */
const compose = () => {
  fireEvent.click(screen.getByText('Lan'));
  fireEvent.input(document.querySelector('.send-tab textarea')!, { target: { value: 'Chào' } });
};
const press = async (text: string) => {
  await act(async () => void fireEvent.click(screen.getByRole('button', { name: text })));
  await settle();
};

beforeEach(() => {
  clearDrafts('');
  localStorage.clear();
});
afterEach(cleanup);

const CASES: [string, () => ComponentChildren, () => Promise<void>, string, string][] = [
  // where, screen, what the user does, the command that must not go out, the refusal
  [
    'per-phone cap',
    () => <SettingsTab account={zalo} pane={<div />} />,
    async () => {
      fireEvent.click(screen.getByText('Giờ gửi an toàn'));
      type('Tối đa số tin gửi theo số điện thoại mỗi ngày (0 = không giới hạn)', HUGE);
      await press('Lưu');
    },
    'save_account_settings',
    `"Tối đa số tin gửi theo số điện thoại mỗi ngày (0 = không giới hạn)" cần là số nguyên từ 0 đến ${MAX}`,
  ],
  [
    'friend requests per day',
    () => <FriendsTab account={zalo} />,
    async () => {
      type('Tối đa mỗi ngày', HUGE);
      await press('Lưu cài đặt');
    },
    'friend_save_settings',
    `"Tối đa mỗi ngày" cần là số nguyên từ 1 đến ${MAX}`,
  ],
  [
    'gap between recipients with a fraction',
    () => <SendTab account={zalo} showJobs={() => {}} />,
    async () => {
      compose();
      type('Cách nhau giữa mỗi người nhận (giây)', '8.5');
      await press('Gửi ngay');
    },
    'add_jobs',
    `"Cách nhau giữa mỗi người nhận (giây)" cần là số nguyên từ 0 đến ${MAX}`,
  ],
  [
    'rounds of a repeated send',
    () => <SendTab account={zalo} showJobs={() => {}} />,
    async () => {
      compose();
      fireEvent.change(document.querySelector('select option[value="count"]')!.parentElement!, { target: { value: 'count' } });
      await settle();
      type('Số lần lặp lại (gửi lại toàn bộ danh sách)', HUGE);
      await press('Gửi ngay');
    },
    'add_jobs',
    `"Số lần lặp lại (gửi lại toàn bộ danh sách)" cần là số nguyên từ 2 đến ${MAX}`,
  ],
  [
    'gap between groups',
    () => <ComposeTab account={fb} showFacebook={() => {}} showPosts={() => {}} />,
    async () => {
      fireEvent.click(screen.getByText('Hội chợ'));
      fireEvent.input(document.querySelector('.fb-compose textarea')!, { target: { value: 'Hàng mới' } });
      type('Cách nhau giữa mỗi nhóm (phút)', HUGE);
      await press('Đăng ngay');
    },
    'fb_schedule_posts',
    `"Cách nhau giữa mỗi nhóm (phút)" cần là số nguyên từ 1 đến ${MAX}`,
  ],
  [
    'pause of an auto-reply rule',
    () => <ReplyTab account={zalo} />,
    async () => {
      await press('+ Thêm luật');
      fireEvent.input(document.querySelector('.rule-edit textarea')!, { target: { value: 'giá' } });
      fireEvent.input(document.querySelectorAll('.rule-edit textarea')[1], { target: { value: 'Chào {name}' } });
      type('Không trả lời lại cùng một người trong (phút, 0 = lần nào cũng trả lời)', HUGE);
      await press('Lưu luật');
    },
    'save_auto_reply',
    '"Không trả lời lại cùng một người trong (phút, 0 = lần nào cũng trả lời)" cần là số từ 0 đến 150.119.987.579.016',
  ],
  [
    'messages of a conversation export',
    () => {
      storageSet('export_dir', '/tmp/xuat');
      return <ConversationExport account={zalo} targets={[{ id: 'u1', name: 'Lan', kind: 'friend' } as never]} />;
    },
    async () => {
      type('Tối đa số tin (mới nhất)', HUGE);
      await press('Xuất hội thoại');
    },
    'export_conversation',
    `"Tối đa số tin (mới nhất)" cần là số nguyên từ 1 đến ${MAX}`,
  ],
];

describe('numbers checked before they are sent', { timeout: 20_000 }, () => {
  it.each(CASES)('%s', async (_where, el, act_, cmd, refusal) => {
    open(el());
    await settle();
    await act_();
    expect(toasts.current()).toBe(refusal);
    expect(core.commands(cmd)).toEqual([]);
  });

  it('the same fields with numbers the command takes go out as whole numbers', async () => {
    open(<SendTab account={zalo} showJobs={() => {}} />);
    await settle();
    compose();
    type('Cách nhau giữa mỗi người nhận (giây)', '12');
    await press('Gửi ngay');
    expect(core.commands('add_jobs')[0].args).toMatchObject({ gapSecs: 12, repeat: 1, repeatEverySecs: 3600 });
  });
});
