// Screens of a Facebook account's own tabs, by tab key.
import type { FunctionComponent } from 'preact';
import type { TabProps } from '../tabProps';
import { ComposeTab } from './ComposeTab';
import { FacebookTab } from './FacebookTab';
import { GroupsTab } from './GroupsTab';
import { PostsTab } from './PostsTab';

export const FACEBOOK_SCREENS: Record<string, FunctionComponent<TabProps>> = {
  facebook: (p) => <FacebookTab account={p.account} page={p.page} refreshPage={p.refreshPage} />,
  fbgroups: (p) => (
    <GroupsTab account={p.account} showFacebook={() => p.selectTab('facebook')} showCompose={() => p.selectTab('fbcompose')} />
  ),
  fbcompose: (p) => (
    <ComposeTab account={p.account} showFacebook={() => p.selectTab('facebook')} showPosts={() => p.selectTab('fbposts')} />
  ),
  fbposts: (p) => <PostsTab account={p.account} showFacebook={() => p.selectTab('facebook')} />,
};
