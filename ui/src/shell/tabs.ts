import type { Account } from '../api/types';
import { isFacebook, mainTab } from '../lib/labels';

export const ZALO_TABS: [string, string][] = [
  ['zalo', 'Zalo'],
  ['contacts', 'Danh bạ'],
  ['send', 'Gửi tin'],
  ['jobs', 'Lịch gửi'],
  ['friends', 'Kết bạn'],
  ['reply', 'Trả lời tự động'],
  ['settings', 'Cài đặt'],
];

export const FACEBOOK_TABS: [string, string][] = [
  ['facebook', 'Facebook'],
  ['fbgroups', 'Nhóm'],
  ['fbcompose', 'Đăng bài'],
  ['fbposts', 'Lịch đăng'],
  ['settings', 'Cài đặt'],
];

export function tabsOf(a: Pick<Account, 'kind'>): [string, string][] {
  return isFacebook(a) ? FACEBOOK_TABS : ZALO_TABS;
}

/** Tabs other than the main one and "settings" need a logged-in account. */
export function isLocked(a: Pick<Account, 'kind' | 'status'>, key: string): boolean {
  return key !== mainTab(a) && key !== 'settings' && a.status !== 'logged_in';
}

/** The tab shown for the selected key: itself when the kind has it and it is
 *  not locked, else the main tab. */
export function shownTab(a: Pick<Account, 'kind' | 'status'>, key: string): string {
  return tabsOf(a).some(([k]) => k === key) && !isLocked(a, key) ? key : mainTab(a);
}
