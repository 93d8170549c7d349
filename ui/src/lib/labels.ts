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

/** Class and text of the top bar's status chip. */
export function statusChip(account: Account, page: PageStatus | null): { cls: string; text: string } {
  const open = !!page?.windowOpen;
  const cls = page?.loggedIn ? 'ok' : open || account.status === 'logged_in' ? 'warn' : 'off';
  let text: string;
  if (page?.loggedIn) text = 'Đang kết nối';
  else if (open && isFacebook(account)) {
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
  return { cls, text };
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
