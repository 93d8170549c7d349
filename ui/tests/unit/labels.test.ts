import { describe, expect, it } from 'vitest';
import type { Account, PageStatus } from '../../src/api/types';
import { isWebAddress, kindLabel, statusChip, statusDotClass, statusLabel } from '../../src/lib/labels';
import { isLocked, shownTab } from '../../src/shell/tabs';

const acc = (kind: string, status: string): Account => ({
  id: 'a',
  name: 'Shop A',
  kind,
  zaloName: null,
  status,
  createdAt: 1,
  lastSeen: null,
  avatar: null,
});

describe('status labels', () => {
  it.each([
    ['logged_in', 'Đã đăng nhập', 'ok'],
    ['logged_out', 'Cần đăng nhập lại', 'err'],
    ['checkpoint', 'Facebook yêu cầu xác minh', 'err'],
    ['new', 'Chưa đăng nhập', 'off'],
    ['', 'Chưa đăng nhập', 'off'],
  ])('%s reads %s with dot %s', (s, label, dot) => {
    expect(statusLabel(s)).toBe(label);
    expect(statusDotClass(s)).toBe(dot);
  });
  it('kind label', () => {
    expect(kindLabel('facebook')).toBe('Facebook');
    expect(kindLabel('zalo')).toBe('Zalo');
    expect(kindLabel('other')).toBe('Zalo');
  });
});

describe('status chip: the first rule that applies', () => {
  const cases: [string, Account, PageStatus | null, string, string][] = [
    ['logged in page wins over everything', acc('facebook', 'checkpoint'), { windowOpen: true, loggedIn: true, checkpoint: true }, 'ok', 'Đang kết nối'],
    ['fb checkpoint before login page', acc('facebook', 'new'), { windowOpen: true, checkpoint: true, loginPage: true }, 'warn', 'Facebook yêu cầu xác minh (tab Facebook)'],
    ['fb login page', acc('facebook', 'new'), { windowOpen: true, loginPage: true }, 'warn', 'Facebook đang chờ đăng nhập (tab Facebook)'],
    ['fb loading', acc('facebook', 'logged_in'), { windowOpen: true }, 'warn', 'Facebook đang tải…'],
    ['zalo QR page', acc('zalo', 'logged_out'), { windowOpen: true, host: 'id.zalo.me' }, 'warn', 'Zalo đang chờ quét QR (tab Zalo)'],
    ['zalo loading', acc('zalo', 'new'), { windowOpen: true, host: 'chat.zalo.me' }, 'warn', 'Zalo đang tải…'],
    ['saved session, no view', acc('zalo', 'logged_in'), { windowOpen: false, loggedIn: false }, 'warn', 'Zalo chưa chạy (phiên đã lưu, tự mở khi cần)'],
    ['saved fb session, no page status', acc('facebook', 'logged_in'), null, 'warn', 'Facebook chưa chạy (phiên đã lưu, tự mở khi cần)'],
    ['otherwise the status label', acc('zalo', 'logged_out'), null, 'off', 'Cần đăng nhập lại'],
    ['new account', acc('zalo', 'new'), { windowOpen: false }, 'off', 'Chưa đăng nhập'],
  ];
  it.each(cases)('%s', (_name, a, page, cls, text) => {
    expect(statusChip(a, page)).toEqual({ cls, text });
  });
});

describe('tab locking', () => {
  it('an account not logged in has only its main tab and settings', () => {
    const z = acc('zalo', 'new');
    expect(['zalo', 'contacts', 'send', 'settings'].map((k) => isLocked(z, k))).toEqual([false, true, true, false]);
    expect(shownTab(z, 'send')).toBe('zalo');
    expect(shownTab(z, 'settings')).toBe('settings');
    expect(shownTab(acc('zalo', 'logged_in'), 'send')).toBe('send');
  });
  it('a tab of the other kind falls back to the main tab', () => {
    expect(shownTab(acc('facebook', 'logged_in'), 'contacts')).toBe('facebook');
    expect(shownTab(acc('zalo', 'logged_in'), 'fbgroups')).toBe('zalo');
    expect(shownTab(acc('facebook', 'logged_in'), 'fbposts')).toBe('fbposts');
  });
});

describe('image sources', () => {
  it.each([
    ['https://s120.zdn.vn/a.jpg', true],
    ['http://x.y/a.png', true],
    ['data:image/png;base64,AAAA', false],
    ['javascript:alert(1)', false],
    ['/local/file.png', false],
    [null, false],
  ])('%s usable: %s', (u, ok) => expect(isWebAddress(u)).toBe(ok));
});
