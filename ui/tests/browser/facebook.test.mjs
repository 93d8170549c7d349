// Scenario of a Facebook account's tabs against the fake core, with the
// Facebook commands answered by a small extension of it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);
const NOW = Math.floor(Date.now() / 1000);

class FacebookFake extends FakeCore {
  constructor(opts) {
    super(opts);
    this.groups = [];
    this.posts = [];
    this.viewports = [];
  }

  async invoke(cmd, args) {
    if (cmd === 'set_zalo_viewport') this.viewports.push(args);
    const own = this.facebook(cmd, args);
    if (own === undefined) return super.invoke(cmd, args);
    this.calls.push({ cmd, args });
    return own;
  }

  facebook(cmd, args) {
    switch (cmd) {
      case 'facebook_user_agents':
        return [
          { key: 'desktop', label: 'Máy tính (giao diện Facebook đầy đủ, khuyến nghị)' },
          { key: 'android4', label: 'Điện thoại Android cũ' },
        ];
      case 'reload_account_window':
      case 'zalo_call':
        return null;
      case 'fb_list_groups':
        return this.groups.map((g) => ({ ...g }));
      case 'fb_list_posts':
        return this.posts.map((p) => ({ ...p }));
      case 'fb_scheduler_info':
        return { paused: false, quietNow: false, dailyCap: 50, postedToday: 1, capped: false, queued: this.posts.length, nextRunAt: NOW + 30, busy: false };
      case 'fb_schedule_posts': {
        const batchId = `batch-${this.posts.length}`;
        const made = args.groupIds.map((gid, i) => {
          const g = this.groups.find((x) => x.id === gid);
          return {
            id: `post-${this.posts.length + i}`, accountId: args.accountId, groupId: gid, groupName: g.name, groupUrl: g.url,
            text: args.text, images: args.images, status: 'queued', postUrl: null, error: null, createdAt: NOW, postedAt: null,
            runAt: args.startAt + i * args.gapMin * 60, batchId, attempts: 0, profileId: null, profileName: 'Lan',
          };
        });
        this.posts.push(...made);
        this.emit('fb-posts-changed', { accountId: args.accountId });
        return made;
      }
      default:
        return undefined;
    }
  }
}

const group = (i, extra = {}) => ({
  id: `g${i}`, accountId: 'x', fbId: `${900 + i}`, name: `Hội chợ ${i}`, url: `https://www.facebook.com/groups/${900 + i}`, note: null,
  syncedAt: NOW - 600, lastPostedAt: null, createdAt: NOW - 600, privacy: 'public', joined: true, source: 'joined', members: '2,1K',
  postable: null, profileId: null, ...extra,
});

describe('Facebook account tabs with the fake core', () => {
  it('places the page, switches identity, then ticks groups, queues a post and follows it', async () => {
    let emit = () => {};
    const core = new FacebookFake({ emit: (e, p) => emit(e, p), now: () => NOW });
    const acc = core.addAccountRow('FB Shop', 'facebook', { status: 'logged_in', fbProfileName: 'Lan', fbProfileKind: 'personal' });
    core.pageStatus.set(acc.id, { windowOpen: true, loggedIn: true, variant: 'bloks', url: 'https://m.facebook.com/', fbName: 'Lan' });
    core.accountSettings.set(acc.id, { schedulerPaused: false, hiddenPin: '', dailyCap: 0, fbUserAgent: 'android4', fbDailyCap: 50 });
    core.groups = [group(1), group(2), group(3, { privacy: 'private', joined: false, source: 'search' })];
    const ui = await openUi(env.browser.context, env.server.url, core);
    emit = ui.emit;
    const { page, errors } = ui;

    // Facebook tab: a phone-wide host, full width once the desktop identity is applied
    await page.locator('.fb-host').waitFor();
    await until(() => core.viewports.some((v) => v.visible && Math.round(v.w) === 420), 'the phone-wide placement');
    await until(async () => (await page.locator('.fb-status').textContent()).includes('Đã đăng nhập · giao diện lite (Bloks) · đang dùng: Lan'), 'the status line');
    await shot(page, '60-facebook-tab');
    await page.locator('.fb-toolbar select').selectOption('desktop');
    await page.getByText('Áp dụng & mở lại').click();
    await until(() => core.commands('reload_account_window').length === 1, 'the reopening');
    assert.equal(core.accountSettings.get(acc.id).fbUserAgent, 'desktop');
    await until(() => core.viewports.some((v) => v.visible && v.w > 800), 'the full-width placement');

    // groups tab: tick the two public groups and hand them to the compose tab
    await page.locator('.tabs .tab', { hasText: 'Nhóm' }).click();
    await until(() => core.viewports.at(-1).visible === false, 'the page view hidden');
    await page.locator('.fb-groups li', { hasText: 'Hội chợ 1' }).waitFor();
    await page.locator('.fb-groups li', { hasText: 'Hội chợ 1' }).click();
    await page.locator('.fb-groups li', { hasText: 'Hội chợ 2' }).click();
    await page.locator('.action-seg button', { hasText: 'Đã tích (2)' }).click();
    await shot(page, '61-facebook-groups-tab');
    await page.getByText('✍ Soạn bài cho 2 nhóm này').click();

    // compose tab: the hand-over is ticked; queue now
    await page.getByText('Đăng từ "FB Shop" vào 2 nhóm').waitFor();
    await page.locator('.fb-compose textarea').fill('{Chào|Hi} {name}, hàng mới về');
    assert.equal(await page.locator('.fb-hint').textContent(), 'Mỗi nhóm cách nhau 45–65 phút; 2 nhóm xong sau khoảng 55 phút.');
    await shot(page, '62-facebook-compose-tab');
    await page.getByRole('button', { name: 'Đăng ngay' }).click();
    await page.locator('.modal').waitFor();
    assert.equal(await page.locator('.modal-msg').textContent(), 'Đăng ngay vào 2 nhóm, mỗi nhóm cách 45–65 phút (xong sau khoảng 55 phút)?');
    await page.locator('.modal-actions button', { hasText: 'Đăng' }).click();

    // posts tab: one campaign with the two posts
    await page.locator('.batch .name', { hasText: '{Chào|Hi} {name}, hàng mới về' }).waitFor();
    assert.equal(await page.locator('.tabs .tab.active').textContent(), 'Lịch đăng');
    assert.equal(await page.locator('tr.job-row').count(), 2);
    assert.equal(core.commands('fb_schedule_posts')[0].args.groupIds.join(','), 'g1,g2');
    assert.match(await page.locator('.jobs-summary').textContent(), /^2 chờ · 0 đã đăng · 0 lỗi \/ bỏ qua · hôm nay 1\/50 bài · bài tiếp theo lúc /);
    await shot(page, '63-facebook-posts-tab');
    assert.deepEqual(errors, []);
  });
});
