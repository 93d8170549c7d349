// Account status words, labels and the status chip of the top bar.
import type { Account, PageStatus } from '../api/types';

/** Host of Zalo's QR login page. */
export const ZALO_LOGIN_HOST = 'id.zalo.me';

export function statusLabel(status: string | null | undefined): string {
  switch (status) {
    case 'logged_in':
      return 'Đã đăng nhập';
    case 'logged_out':
      return 'Cần đăng nhập lại';
    case 'checkpoint':
      return 'Facebook yêu cầu xác minh';
    default:
      return 'Chưa đăng nhập';
  }
}

export function statusDotClass(status: string | null | undefined): string {
  if (status === 'logged_in') return 'ok';
  if (status === 'logged_out' || status === 'checkpoint') return 'err';
  return 'off';
}

export function kindLabel(kind: string | null | undefined): string {
  return kind === 'facebook' ? 'Facebook' : 'Zalo';
}

export const isFacebook = (a: Pick<Account, 'kind'>) => a.kind === 'facebook';

export function mainTab(a: Pick<Account, 'kind'>): string {
  return isFacebook(a) ? 'facebook' : 'zalo';
}

/** A page status that only tells that the page did not answer the status
 *  call (it timed out or failed), not what the page shows. */
export function isUnanswered(page: PageStatus | null): boolean {
  if (!page) return true;
  return page.windowOpen === true && typeof page.error === 'string' && !page.loadError && page.host === undefined;
}

/** Class, text and tooltip of the top bar's status chip. `stale`: the last
 *  polls got no answer, so `page` is what was known before them. */
export function statusChip(
  account: Account,
  page: PageStatus | null,
  stale = false,
): { cls: string; text: string; title?: string } {
  const open = !!page?.windowOpen;
  let cls = page?.loggedIn ? 'ok' : open || account.status === 'logged_in' ? 'warn' : 'off';
  let text: string;
  let title: string | undefined;
  const loadError = page?.loadError;
  if (page?.loggedIn) text = 'Đang kết nối';
  else if (open && loadError && typeof loadError.text === 'string') {
    text = loadError.text;
    if (typeof page!.error === 'string') title = page!.error;
  } else if (open && isFacebook(account)) {
    text = page!.checkpoint
      ? 'Facebook yêu cầu xác minh (tab Facebook)'
      : page!.loginPage
        ? 'Facebook đang chờ đăng nhập (tab Facebook)'
        : 'Facebook đang tải…';
  } else if (open) {
    text = page!.host === ZALO_LOGIN_HOST ? 'Zalo đang chờ quét QR (tab Zalo)' : 'Zalo đang tải…';
  } else if (account.status === 'logged_in') {
    text = `${kindLabel(account.kind)} chưa chạy (phiên đã lưu, tự mở khi cần)`;
  } else text = statusLabel(account.status);
  if (stale && page) {
    text += ' (trang chưa trả lời)';
    if (cls === 'ok') cls = 'warn';
    title = 'Mấy lần hỏi gần đây trang không trả lời; đang hiện trạng thái biết được lần trước.';
  }
  return title === undefined ? { cls, text } : { cls, text, title };
}

/** Only http(s) addresses are used as image sources. */
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}
