import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, screen } from '@testing-library/preact';
import type { PageStatus } from '../../src/api/types';
import { FacebookTab } from '../../src/tabs/facebook/FacebookTab';
import { click, FbCore, fbAccount, mount, settle } from './fb-fixture';

let core: FbCore;
beforeEach(() => {
  core = new FbCore();
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const logged: PageStatus = { windowOpen: true, loggedIn: true, variant: 'comet', url: 'https://www.facebook.com/' };

async function open(page: PageStatus | null = logged, refreshPage = () => {}) {
  const m = mount(<FacebookTab account={fbAccount()} page={page} refreshPage={refreshPage} />);
  await settle();
  return m;
}

const applyBtn = () => screen.getByText('Áp dụng & mở lại') as HTMLButtonElement;
const select = () => document.querySelector('select') as HTMLSelectElement;

describe('Facebook tab: browser identity', () => {
  it('fills the choices, applies a new one with the whole settings record and reopens the page', async () => {
    const refresh = vi.fn();
    const m = await open(logged, refresh);
    expect([...select().options].map((o) => [o.value, o.text])).toEqual([
      ['desktop', 'Máy tính'],
      ['android4', 'Android cũ'],
      ['iphone', 'iPhone'],
    ]);
    expect(select().value).toBe('android4');
    expect(applyBtn().disabled).toBe(true);
    expect(document.querySelector('.fb-host')!.className).toBe('fb-host');
    expect(screen.getByText('Đang mở Facebook của "FB Shop"…')).toBeTruthy();

    fireEvent.change(select(), { target: { value: 'desktop' } });
    expect(applyBtn().disabled).toBe(false);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    await click(applyBtn());
    expect(core.commands('save_account_settings')).toEqual([
      { accountId: 'f1', settings: { schedulerPaused: false, fbUserAgent: 'desktop', fbDailyCap: 50, dailyCap: 150 } },
    ]);
    expect(core.commands('reload_account_window')).toEqual([{ accountId: 'f1' }]);
    expect(m.toast.current()).toBe('Đã mở lại Facebook với giao diện mới.');
    expect(applyBtn().disabled).toBe(true);
    expect(document.querySelector('.fb-host')!.className).toBe('fb-host wide');
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1500);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('a failed reopening still counts the saved identity as applied', async () => {
    const m = await open();
    core.failures.set('reload_account_window', 'Cửa sổ chính chưa sẵn sàng');
    fireEvent.change(select(), { target: { value: 'iphone' } });
    await click(applyBtn());
    expect(m.toast.current()).toBe('Cửa sổ chính chưa sẵn sàng');
    expect(core.settings.fbUserAgent).toBe('iphone');
    expect(applyBtn().disabled).toBe(true);
  });

  it('a failed load leaves the select empty and shows the error', async () => {
    core.failures.set('account_settings', 'db: locked');
    const m = await open();
    expect(select().options.length).toBe(0);
    expect(m.toast.current()).toBe('db: locked');
  });

  it.each([
    ['android4', 'Trang chủ', 'https://m.facebook.com/'],
    ['desktop', 'Trang chủ', 'https://www.facebook.com/'],
    ['desktop', 'Nhóm đã tham gia', 'https://www.facebook.com/groups/joins/'],
    ['kaios', 'Nhóm đã tham gia', 'https://m.facebook.com/groups/joins/'],
  ])('with identity %s, %s moves the page to %s', async (ua, button, url) => {
    core.settings.fbUserAgent = ua;
    await open();
    await click(screen.getByText(button));
    expect(core.commands('zalo_call')).toEqual([{ accountId: 'f1', method: 'navigate', params: { url }, timeoutMs: null }]);
  });
});

describe('Facebook tab: profiles', () => {
  it('offers no profile controls while the page is not logged in', async () => {
    await open({ windowOpen: true, loginPage: true });
    expect(screen.queryByText('Hồ sơ…')).toBeNull();
    expect(document.querySelectorAll('select').length).toBe(1);
  });

  it('reads the profiles, switches, and marks the chosen one active at once', async () => {
    core.replies.set('fb_list_profiles', [
      { name: 'Lan', active: true, kind: 'personal', id: '1' },
      { name: 'Shop Hoa', active: false, kind: 'unknown', id: null },
    ]);
    core.replies.set('fb_switch_profile', { fbName: 'Shop Hoa (Trang)' });
    const m = await open();
    await click(screen.getByText('Hồ sơ…'));
    const prof = document.querySelectorAll('select')[1] as HTMLSelectElement;
    expect([...prof.options].map((o) => o.text)).toEqual(['Lan (đang dùng)', 'Shop Hoa']);
    expect(prof.value).toBe('Lan');
    const go = screen.getByText('Chuyển') as HTMLButtonElement;
    expect(go.disabled).toBe(true); // already active
    fireEvent.change(prof, { target: { value: 'Shop Hoa' } });
    expect(go.disabled).toBe(false);

    core.failures.set('fb_switch_profile', 'Không thấy hồ sơ Shop Hoa trong menu');
    await click(go);
    expect(m.toast.current()).toBe('Không thấy hồ sơ Shop Hoa trong menu');
    expect([...prof.options].map((o) => o.text)).toEqual(['Lan (đang dùng)', 'Shop Hoa']);
    expect((screen.getByText('Chuyển') as HTMLButtonElement).disabled).toBe(false);

    await click(screen.getByText('Chuyển'));
    expect(core.commands('fb_switch_profile')).toEqual([
      { accountId: 'f1', name: 'Shop Hoa' },
      { accountId: 'f1', name: 'Shop Hoa' },
    ]);
    expect(m.toast.current()).toBe(
      'Facebook đang dùng hồ sơ "Shop Hoa (Trang)". Nhóm của hồ sơ này: bấm "Đọc từ Facebook" ở tab Nhóm nếu chưa đọc.',
    );
    expect([...prof.options].map((o) => o.text)).toEqual(['Lan', 'Shop Hoa (đang dùng)']);
  });
});
