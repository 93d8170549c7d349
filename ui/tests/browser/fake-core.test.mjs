// Main scenarios against the fake core.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);

async function start(setup = () => {}) {
  let emit = () => {};
  const core = new FakeCore({ emit: (e, p) => emit(e, p) });
  setup(core);
  const ui = await openUi(env.browser.context, env.server.url, core);
  emit = ui.emit;
  return { core, ...ui };
}

const text = (page, sel) => page.locator(sel).first().textContent();
const viewports = (core) => core.commands('set_zalo_viewport').map((c) => c.args);

describe('web UI with the fake core', () => {
  it('first run: loading, then the first-run screen, then the new account', async () => {
    const { core, page, errors } = await start();
    await page.getByText('Thêm tài khoản Zalo & đăng nhập').waitFor();
    assert.equal(await page.title(), 'Quorvane');
    assert.equal(await page.locator('html').getAttribute('lang'), 'vi');
    await shot(page, '01-first-run');
    await page.getByPlaceholder('Tên gợi nhớ (vd: Shop A, Cá nhân)…').fill(' Shop A ');
    await page.getByText('Thêm tài khoản Zalo & đăng nhập').click();
    await page.locator('.acct-item.active').waitFor();
    // the input goes as typed; the core trims it
    assert.deepEqual(core.commands('add_account')[0].args, { name: ' Shop A ', kind: 'zalo' });
    assert.equal(await text(page, '.topbar .acct-title'), 'Shop A');
    assert.equal(await text(page, '.tabs .tab.active'), 'Zalo');
    // the Zalo tab placed the page view over its box
    await until(() => viewports(core).some((v) => v.visible), 'a visible placement');
    const v = viewports(core).find((x) => x.visible);
    const box = await page.locator('.zalo-host').boundingBox();
    assert.deepEqual([v.x, v.y, v.w, v.h], [box.x, box.y, box.width, box.height]);
    await shot(page, '02-account-zalo-tab');
    assert.deepEqual(errors, []);
  });

  it('adds an account from the sidebar, selects, renames and removes it', async () => {
    const { core, page, errors } = await start((c) => c.addAccountRow('Cá nhân', 'zalo', { status: 'logged_in', zaloName: 'Nguyễn Văn A' }));
    await page.getByText('+ Thêm tài khoản Zalo').click();
    const input = page.locator('.modal input');
    await input.waitFor();
    assert.equal(await text(page, '.modal-msg'), 'Tên gợi nhớ cho tài khoản mới (vd: Shop A, Cá nhân)');
    // the page view steps aside while the dialog is open
    await until(() => viewports(core).at(-1)?.visible === false, 'the hide while the dialog is open');
    await shot(page, '03-add-account-prompt');
    await input.fill('  Shop B  ');
    await page.locator('.modal').getByText('Thêm').click();
    await page.getByText('Mở tab Zalo và quét mã QR để đăng nhập.').waitFor();
    assert.deepEqual(core.commands('add_account')[0].args, { name: 'Shop B', kind: 'zalo' });
    await until(async () => (await text(page, '.acct-item.active .acct-name')) === 'Shop B', 'Shop B selected');

    // select the first account again
    await page.locator('.acct-item', { hasText: 'Cá nhân' }).click();
    await until(async () => (await text(page, '.topbar .acct-title')) === 'Cá nhân · Nguyễn Văn A', 'Cá nhân selected');
    const chip = await text(page, '.topbar .status');
    assert.equal(chip, 'Zalo chưa chạy (phiên đã lưu, tự mở khi cần)');
    await shot(page, '04-selected-account');
    // the view follows the tab: shown at the box, hidden after leaving the tab
    await until(() => viewports(core).at(-1)?.visible === true, 'the placement of the selected account');
    assert.equal(viewports(core).at(-1).accountId, core.accounts[0].id);
    await page.locator('.tabs').getByText('Cài đặt').click();
    await until(() => viewports(core).at(-1)?.visible === false, 'the hide after leaving the Zalo tab');
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.tabs').getByText('Zalo').click();
    await until(() => viewports(core).at(-1)?.visible === true, 'the placement on return');
    // the add flow's toast keeps a strip at the bottom free while it shows
    await page.locator('#toast').waitFor({ state: 'detached' });
    const box = await page.locator('.zalo-host').boundingBox();
    await until(() => viewports(core).at(-1).h === box.height, 'the whole box once the toast is gone');
    const last = viewports(core).at(-1);
    assert.deepEqual([last.x, last.y, last.w, last.h], [box.x, box.y, box.width, box.height]);
    await page.setViewportSize({ width: 1280, height: 800 });
    await until(() => viewports(core).at(-1)?.w === box.width + 80, 'a new placement after the window resize');

    // rename: the prompt holds the current name; the trimmed name is sent
    await page.getByText('Đổi tên').click();
    assert.equal(await page.locator('.modal input').inputValue(), 'Cá nhân');
    await page.locator('.modal input').fill(' Cá nhân 2 ');
    await page.locator('.modal input').press('Enter');
    await until(async () => (await text(page, '.topbar .acct-title')).startsWith('Cá nhân 2'), 'the new name');
    assert.deepEqual(core.commands('rename_account').at(-1).args, { id: core.accounts[0].id, name: 'Cá nhân 2' });

    // remove with confirm: Huỷ keeps it, Xoá removes it and selects the first remaining
    await page.locator('.topbar').getByText('Xoá').click();
    assert.equal(
      await text(page, '.modal-msg'),
      'Xoá "Cá nhân 2"? Phiên đăng nhập, danh bạ và lịch gửi của tài khoản này sẽ bị xoá.',
    );
    await shot(page, '05-remove-confirm');
    await page.locator('.modal').getByText('Huỷ').click();
    assert.equal(core.commands('remove_account').length, 0);
    await page.locator('.topbar').getByText('Xoá').click();
    await page.locator('.modal button.danger').click();
    await until(async () => (await text(page, '.topbar .acct-title')) === 'Shop B', 'Shop B selected after removal');
    assert.equal(await page.locator('.acct-item').count(), 1);

    // removing the last account shows the first-run screen
    await page.locator('.topbar').getByText('Xoá').click();
    await page.locator('.modal button.danger').click();
    await page.getByText('Thêm tài khoản Zalo & đăng nhập').waitFor();
    assert.deepEqual(errors, []);
  });

  it('shows the busy pill from window-busy', async () => {
    let id;
    const { page, emit } = await start((c) => (id = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' }).id));
    await page.locator('.topbar').waitFor();
    await emit('window-busy', { accountId: id, busy: true, note: 'Đang gửi tin cho Lan' });
    await page.locator('.task-pill').waitFor();
    assert.equal(await text(page, '.task-text'), 'Đang gửi tin cho Lan');
    await until(async () => (await text(page, '.task-pill')).includes('1s'), 'the clock to tick');
    await shot(page, '06-busy-pill');
    await emit('window-busy', { accountId: id, busy: false, note: null });
    await page.locator('.task-pill').waitFor({ state: 'detached' });
  });

  it('shows an error text unchanged in the toast', async () => {
    const err = 'db: UNIQUE constraint failed: accounts.name <b>x</b>';
    const { core, page } = await start((c) => c.addAccountRow('Shop A'));
    await page.getByText('Đổi tên').click();
    core.failNext('rename_account', err);
    await page.locator('.modal input').fill('Shop Z');
    await page.locator('.modal input').press('Enter');
    await page.locator('.toast').waitFor();
    assert.equal(await text(page, '.toast'), err);
    assert.equal(await page.locator('.toast b').count(), 0); // text, never markup
    await shot(page, '07-error-toast');
  });

  it('application settings: loads, saves all four values on a change, checks for updates', async () => {
    const { core, page } = await start((c) => {
      c.addAccountRow('Shop A');
      c.update = { version: '0.2.0', current: '0.1.0', notes: 'Sửa lỗi', date: null };
    });
    await page.getByText('Cài đặt ứng dụng').click();
    await page.locator('.toggle').first().waitFor();
    assert.equal(await page.locator('.toggle.on').count(), 2);
    await page.getByText('Khởi động cùng máy (tự mở khi đăng nhập)').click();
    await until(() => core.commands('save_app_settings').length === 1, 'the save');
    assert.deepEqual(core.commands('save_app_settings')[0].args, {
      settings: { notifications: true, preventSleep: true, closeToTray: false, autostart: true },
    });
    assert.equal(await page.locator('.toggle.on').count(), 3);
    await page.getByText('Kiểm tra bản mới').click();
    await page.getByText('Có bản 0.2.0 (đang dùng 0.1.0). Bấm nút cập nhật ở thanh bên trái để cài.').waitFor();
    await page.locator('.update-item').waitFor();
    assert.equal(await page.locator('.update-item').getAttribute('title'), 'Sửa lỗi');
    await shot(page, '08-app-settings');
  });

  it('application settings with no tray host: the close-to-tray option says what closing does then', async () => {
    const { page } = await start((c) => {
      c.addAccountRow('Shop A');
      c.trayShown = false;
      c.appSettings.closeToTray = true;
    });
    await page.getByText('Cài đặt ứng dụng').click();
    const note = page.locator('.tray-note');
    await note.waitFor();
    assert.match(await note.textContent(), /^Máy này không có khay hệ thống/);
    // Right under its option, inside the card.
    const option = await page.locator('.toggle', { hasText: 'Đóng cửa sổ thì thu xuống khay hệ thống' }).boundingBox();
    const box = await note.boundingBox();
    assert.ok(box.y >= option.y + option.height - 1 && box.y < option.y + option.height + 40, JSON.stringify([option, box]));
    await shot(page, '08b-app-settings-no-tray');
  });

  it('account panes: Zalo overview with the PIN field, Facebook pane', async () => {
    let zid, fid;
    const { core, page, emit } = await start((c) => {
      const z = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in', zaloName: 'Lan Nguyễn', lastSeen: 1_700_000_000 });
      zid = z.id;
      c.pageStatus.set(z.id, { windowOpen: true, loggedIn: true, host: 'chat.zalo.me', url: 'https://chat.zalo.me/' });
      c.overview.set(z.id, {
        sentToday: 42, pending: 7, running: 1, doneTotal: 900, failed7d: 2, lastSentAt: 1_700_000_000, nextRunAt: 1_700_003_600,
        batchesActive: 2, friends: 320, groups: 14, unread: 3, pinned: 1, dailyCap: 150, syncedAt: 1_700_000_000, quietNow: true, paused: false,
      });
      c.accountSettings.set(z.id, { schedulerPaused: false, hiddenPin: '1234', dailyCap: 150 });
      fid = c.addAccountRow('FB Shop', 'facebook', { status: 'new' }).id;
      c.pageStatus.set(fid, { windowOpen: true, loggedIn: false, loginPage: true, host: 'm.facebook.com', url: 'https://m.facebook.com/login/?next=abc', variant: 'bloks', userAgent: 'Mozilla/5.0 (Linux; Android 14)' });
    });
    await page.locator('.tabs').getByText('Cài đặt').click();
    await page.getByText('Gửi tin hôm nay').waitFor();
    await until(async () => (await text(page, '.ov-big')) === '42', 'the overview figures');
    assert.equal(await text(page, '.topbar .status'), 'Đang kết nối');
    assert.equal(await page.locator('input[type=password]').inputValue(), '1234');
    await page.locator('input[type=password]').fill('  5678 ');
    await page.locator('input[type=password]').press('Enter');
    await page.getByText('✓').waitFor();
    assert.equal(core.accountSettings.get(zid).hiddenPin, '5678');
    assert.equal(core.accountSettings.get(zid).dailyCap, 150); // other fields sent back unchanged
    await emit('jobs-changed');
    await shot(page, '09-zalo-account-pane');

    await page.locator('.acct-item', { hasText: 'FB Shop' }).click();
    await page.locator('.tabs').getByText('Cài đặt').click();
    await page.getByText('Facebook trong app').waitFor();
    await until(async () => (await page.locator('.ov-card').first().textContent()).includes('lite (Bloks)'), 'the page status');
    assert.equal(await text(page, '.topbar .status'), 'Facebook đang chờ đăng nhập (tab Facebook)');
    await shot(page, '10-facebook-account-pane');
    void fid;
  });
});
