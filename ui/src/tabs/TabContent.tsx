// The screen of the shown tab. Each tab's screen is created afresh when the
// selected account changes (the shell keys this by account id).
import type { FunctionComponent } from 'preact';
import { isFacebook } from '../lib/labels';
import { FacebookPane, ZaloPane } from '../panes/AccountPanes';
import { ContactsTab } from './contacts/ContactsTab';
import { FACEBOOK_SCREENS } from './facebook/screens';
import { FriendsTab } from './friends/FriendsTab';
import { JobsTab } from './jobs/JobsTab';
import { ReplyTab } from './reply/ReplyTab';
import { SendTab } from './send/SendTab';
import { SettingsTab } from './settings/SettingsTab';
import type { TabProps } from './tabProps';
import { ZaloHost } from './ZaloHost';

function AccountPane(p: TabProps) {
  return isFacebook(p.account) ? (
    <FacebookPane account={p.account} page={p.page} />
  ) : (
    <ZaloPane account={p.account} loggedIn={p.account.status === 'logged_in'} page={p.page} refreshPage={p.refreshPage} />
  );
}

/** Screens by tab key; a key without a screen shows an empty pane. */
export const TAB_SCREENS: Record<string, FunctionComponent<TabProps>> = {
  zalo: (p) => <ZaloHost account={p.account} />,
  contacts: (p) => (
    <ContactsTab
      account={p.account}
      syncCounter={p.syncCounter}
      syncRunning={p.syncRunning}
      syncContacts={p.syncContacts}
      showSend={() => p.selectTab('send')}
    />
  ),
  send: (p) => <SendTab account={p.account} showJobs={() => p.selectTab('jobs')} />,
  jobs: (p) => <JobsTab account={p.account} />,
  friends: (p) => <FriendsTab account={p.account} />,
  reply: (p) => <ReplyTab account={p.account} />,
  settings: (p) => <SettingsTab account={p.account} pane={<AccountPane {...p} />} />,
  ...FACEBOOK_SCREENS,
};

export function TabContent(p: TabProps) {
  const Screen = TAB_SCREENS[p.tab];
  return Screen ? <Screen {...p} /> : <div class="empty-pane" data-tab={p.tab} />;
}
