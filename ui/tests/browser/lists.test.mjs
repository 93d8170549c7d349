// The long lists of the jobs, friends, groups and posts tabs against the fake
// core: each is one tab stop whose rows are reached with the arrows (Space
// ticks, Enter opens a row's detail, Home/End jump), whose active row's
// buttons are the next tab stops, and which keeps the keyboard when the row
// it was on scrolls out of the drawn part or goes away. Also what a window
// of 1024×700 or 1440×900 leaves readable of the friends and posts tables.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { withFriends } from '../fake-friends.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);
const NOW = Math.floor(Date.now() / 1000);
const N = 300;

// The fake core with the Facebook group and post lists.
class Core extends FakeCore {
  constructor(opts) {
    super(opts);
    withFriends(this);
    this.groups = [];
    this.posts = [];
    this.found = [];
  }
  async invoke(cmd, args) {
    const own = {
      fb_list_groups: () => this.groups.map((g) => ({ ...g })),
      fb_list_posts: () => this.posts.map((p) => ({ ...p })),
      fb_search_groups: () => this.found.map((g) => ({ ...g })),
      fb_scheduler_info: () => ({ paused: false, quietNow: false, dailyCap: 50, postedToday: 1, capped: false, queued: 1, nextRunAt: NOW + 600, busy: false }),
      facebook_user_agents: () => [{ key: 'desktop', label: 'Máy tính' }],
      fb_cancel_post: () => 1,
      fb_delete_post: () => {
        this.posts = this.posts.filter((p) => p.id !== args.id);
        this.emit('fb-posts-changed', {});
        return 1;
      },
    }[cmd];
    if (!own) return super.invoke(cmd, args);
    this.calls.push({ cmd, args });
    return own();
  }
}

const group = (i) => ({
  id: `g${i}`, accountId: 'x', fbId: `${9000 + i}`, name: `Hội chợ đồ cũ số ${i}`, url: `https://www.facebook.com/groups/${9000 + i}`,
  note: null, syncedAt: NOW - 600, lastPostedAt: null, createdAt: NOW - 600, privacy: 'public', joined: true, source: 'joined',
  members: '2,1K', postable: null, profileId: null,
});
const fbPost = (i, status) => ({
  id: `p${i}`, accountId: 'x', groupId: `g${i}`, groupName: `Hội chợ đồ cũ số ${i}`, groupUrl: `https://www.facebook.com/groups/${9000 + i}`,
  text: `Bài số ${i}`, images: [], status, postUrl: null, error: status === 'failed' ? 'Không thấy ô soạn bài' : null, createdAt: NOW - 600,
  postedAt: null, runAt: NOW + 60 * i, batchId: 'b1', attempts: 0, profileId: null, profileName: null,
});

async function start(kind, setup, viewport = { width: 1280, height: 800 }) {
  let emit = () => {};
  const core = new Core({ emit: (e, p) => emit(e, p), now: () => NOW });
  const account = core.addAccountRow('Shop A', kind, { status: 'logged_in' });
  setup(core, account);
  const ui = await openUi(env.browser.context, env.server.url, core);
  emit = ui.emit;
  await ui.page.setViewportSize(viewport);
  await ui.page.locator('.acct-item.active').waitFor();
  return { core, ...ui };
}

// Each list: its tab, the element that holds the keyboard, its rows, what
// Space and Enter do there, and the buttons of its rows.
const LISTS = [
  {
    tab: 'Lịch gửi', kind: 'zalo', box: '.jobs tbody', row: 'tr.job-row', ticks: true, detail: true, buttons: ['Chạy ngay', 'Huỷ'],
    setup: (core, a) => core.addBatch(a.id, 'Khuyến mãi', Array(N).fill('pending')),
  },
  {
    tab: 'Kết bạn', kind: 'zalo', box: '.friends-table tbody', row: 'tr[data-id]', ticks: false, detail: false, buttons: ['Gửi ngay', 'Xoá'],
    setup: (core, a) => {
      for (let i = 0; i < N; i++) core.addFriend(a.id, { id: `r${i}`, name: `Người số ${i}`, status: 'queued' });
    },
  },
  {
    tab: 'Nhóm', kind: 'facebook', box: '.fb-groups ul', row: 'li[data-wk]', ticks: true, detail: false, buttons: ['↗', '✕'],
    setup: (core) => (core.groups = Array.from({ length: N }, (_, i) => group(i))),
  },
  {
    name: 'Nhóm, kết quả tìm', tab: 'Nhóm', kind: 'facebook', box: '.fb-results ul', row: 'li[data-wk]', ticks: true, detail: false, buttons: ['↗'],
    setup: (core) =>
      (core.found = Array.from({ length: 100 }, (_, i) => ({
        fbId: `${7000 + i}`, name: `Chợ đồ cũ số ${i}`, url: `https://www.facebook.com/groups/${7000 + i}`, privacy: 'private', members: '1K', joined: false,
      }))),
    open: async (page) => {
      await page.getByPlaceholder('vd: spa hà nội').fill('đồ cũ');
      await page.getByRole('button', { name: 'Tìm nhóm' }).click();
    },
  },
  {
    tab: 'Đăng bài', kind: 'facebook', box: '.fb-compose .list ul', row: 'li[data-wk]', ticks: true, detail: false, buttons: ['↗'],
    setup: (core) => (core.groups = Array.from({ length: N }, (_, i) => group(i))),
  },
  {
    tab: 'Lịch đăng', kind: 'facebook', box: '.jobs tbody', row: 'tr.job-row', ticks: true, detail: true, buttons: ['Đăng ngay', 'Huỷ'],
    setup: (core) => (core.posts = Array.from({ length: N }, (_, i) => fbPost(i, 'queued'))),
  },
];

/** Where the keyboard is and what the list shows of its active row. */
const state = (page, box) =>
  page.evaluate((box) => {
    const b = document.querySelector(box);
    const a = document.activeElement;
    const act = b.querySelector('.act');
    const r = act?.getBoundingClientRect();
    const view = b.closest('.jobs, ul').getBoundingClientRect();
    return {
      focus: a === b ? 'list' : a?.closest(box) ? `row button ${a.textContent}` : `${a?.tagName} ${a?.textContent?.slice(0, 20)}`,
      active: act?.id ?? null,
      descendant: b.getAttribute('aria-activedescendant'),
      inView: !!r && r.top >= view.top - 1 && r.bottom <= view.bottom + 1,
      // tab stops inside the list: the active row's buttons, nothing else
      stops: [...b.querySelectorAll('button, input')].filter((c) => c.tabIndex >= 0).map((c) => `${c.closest('[data-wk]').dataset.wk} ${c.textContent}`),
      ticked: [...b.querySelectorAll('.sel[id]')].map((e) => e.id),
      detail: !!b.querySelector('.job-detail'),
    };
  }, box);

describe('long lists: one tab stop each', () => {
  for (const l of LISTS) {
    it(`"${l.name ?? l.tab}": arrows, Space, Enter, Home and End; Tab reaches the active row's buttons only; the keyboard stays on the list`, async () => {
      const { page, errors } = await start(l.kind, l.setup);
      await page.locator('.tabs .tab', { hasText: l.tab }).click();
      await l.open?.(page);
      const box = page.locator(l.box);
      await box.locator(l.row).first().waitFor();
      const rowId = async (i) => box.locator(l.row).nth(i).getAttribute('id');
      const keys = async (...k) => {
        for (const x of k) await page.keyboard.press(x);
      };
      let s = await state(page, l.box);
      assert.deepEqual(s.stops, [], 'no row control is a tab stop before a row is active');
      assert.equal(await box.getAttribute('tabindex'), '0');
      assert.match(await box.getAttribute('title'), /↑ ↓ Home End: chọn dòng/);

      // the list takes the keyboard where it is: nothing above it scrolls away
      const scrolls = () => box.evaluate((b) => { const t = []; for (let p = b.parentElement; p; p = p.parentElement) t.push(p.scrollTop); return t; });
      const before = await scrolls();
      await box.focus();
      assert.deepEqual(await scrolls(), before, 'focusing the list scrolls nothing');
      // the arrows start at the first row in view
      await keys('ArrowDown', 'ArrowDown', 'ArrowDown');
      const third = await rowId(2);
      s = await state(page, l.box);
      assert.deepEqual([s.focus, s.active, s.descendant, s.inView], ['list', third, third, true]);
      assert.deepEqual(s.stops, l.buttons.map((b) => `${third.slice(4)} ${b}`));
      if (l.ticks) {
        await keys('Space');
        assert.deepEqual((await state(page, l.box)).ticked, [third]);
      }
      if (l.detail) {
        await keys('Enter');
        await until(async () => (await state(page, l.box)).detail, 'the detail open');
        await shot(page, `95-list-keys-${l.tab}`);
        await keys('Enter');
        await until(async () => !(await state(page, l.box)).detail, 'the detail closed');
      }

      // Tab goes to the active row's buttons, then out of the list; Shift+Tab comes back
      await keys('Tab');
      assert.equal((await state(page, l.box)).focus, `row button ${l.buttons[0]}`);
      for (let i = 1; i < l.buttons.length; i++) await keys('Tab');
      await keys('Tab');
      assert.doesNotMatch((await state(page, l.box)).focus, /^(list|row button)/);
      for (let i = 0; i <= l.buttons.length; i++) await keys('Shift+Tab');
      assert.equal((await state(page, l.box)).focus, 'list');

      // a click makes a row active: the arrows go on from it
      await box.locator(l.row).nth(5).locator('td:not(.chk), .name').first().click();
      await box.focus();
      await keys('ArrowDown');
      assert.equal((await state(page, l.box)).active, await rowId(6));

      // End: the last row; its button takes the keyboard, then the list is
      // scrolled back to the top: the row leaves the page, the list keeps the keyboard
      await keys('End');
      await until(async () => (await state(page, l.box)).active === `row-${await box.locator(l.row).last().getAttribute('data-wk')}`, 'the last row active');
      s = await state(page, l.box);
      assert.equal(s.inView, true);
      const last = s.active;
      await keys('Tab');
      assert.equal((await state(page, l.box)).focus, `row button ${l.buttons[0]}`);
      await page.evaluate((box) => {
        const b = document.querySelector(box);
        b.closest('.jobs, ul').scrollTop = 0;
      }, l.box);
      await until(async () => (await page.locator(`#${last}`).count()) === 0, 'the last row taken out of the page');
      await until(async () => (await state(page, l.box)).focus === 'list', 'the keyboard back on the list');
      s = await state(page, l.box);
      assert.deepEqual([s.active, s.descendant], [null, null]);
      await keys('ArrowUp');
      await until(async () => (await state(page, l.box)).inView, 'the row before the last in view');
      assert.notEqual((await state(page, l.box)).active, last);
      await keys('Home');
      await until(async () => (await state(page, l.box)).active === (await rowId(0)), 'the first row active');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('a row button that deletes its row hands the keyboard back to the list', async () => {
    const { core, page, errors } = await start('zalo', (c, a) => {
      for (let i = 0; i < 5; i++) c.addFriend(a.id, { id: `r${i}`, name: `Người số ${i}`, status: 'queued' });
    });
    await page.locator('.tabs .tab', { hasText: 'Kết bạn' }).click();
    const box = page.locator('.friends-table tbody');
    await box.locator('tr[data-id="r0"]').waitFor();
    await box.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal((await state(page, '.friends-table tbody')).focus, 'row button Xoá');
    await page.keyboard.press('Enter');
    await until(() => !core.friends.some((r) => r.id === 'r1'), 'the request deleted');
    await box.locator('tr[data-id="r1"]').waitFor({ state: 'detached' });
    await until(async () => (await state(page, '.friends-table tbody')).focus === 'list', 'the keyboard on the list');
    await page.keyboard.press('ArrowDown');
    assert.equal((await state(page, '.friends-table tbody')).active, 'row-r0');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('friends and posts tables in a narrow and a wide window', () => {
  const LIMIT = 'Zalo báo đã gửi quá nhiều lời mời hôm nay, thử lại sau 24 giờ';
  const NO_BOX = '[lần 2 · 10:02:49 12/05] Không thấy ô soạn bài trong nhóm (có thể nhóm đã tắt đăng bài)';
  const FRIENDS = ['queued', 'sent', 'failed', 'recalled', 'accepted', 'skipped'];
  const POSTS = ['queued', 'posting', 'posted', 'failed', 'skipped', 'cancelled', 'pending_approval'];
  /** How far the pane scrolls sideways, and the texts of each kind of cell,
   *  each with whether it is cut or out of the pane's view. */
  const seen = (page, pane, kinds) =>
    page.evaluate(
      ([pane, kinds]) => {
        const p = document.querySelector(pane);
        const box = p.getBoundingClientRect();
        const cut = (el) => {
          const r = el.getBoundingClientRect();
          return el.scrollWidth > el.clientWidth + 1 || r.left < box.left - 1 || r.right > Math.min(box.right, innerWidth) + 1;
        };
        const out = { sideways: p.scrollWidth - p.clientWidth };
        for (const [k, sel] of Object.entries(kinds)) out[k] = [...document.querySelectorAll(sel)].map((el) => [el.textContent, cut(el)]);
        return out;
      },
      [pane, kinds],
    );
  const whole = (texts) => texts.map((t) => [t, false]);

  for (const viewport of [{ width: 1024, height: 700 }, { width: 1440, height: 900 }]) {
    it(`at ${viewport.width}×${viewport.height} the friends tab shows every status, time and error without scrolling sideways`, async () => {
      const { page, errors } = await start(
        'zalo',
        (core, a) =>
          FRIENDS.forEach((status, i) =>
            core.addFriend(a.id, {
              name: `Nguyễn Văn Người Thứ ${i}`, groupName: 'Cộng đồng mua bán đồ cũ Hà Nội', status, createdAt: NOW - 600,
              sentAt: NOW - 3000, recalledAt: NOW - 7200, updatedAt: NOW - 600, phone: i === 4 ? '0901234567' : null,
              error: status === 'failed' ? LIMIT : null,
            }),
          ),
        viewport,
      );
      await page.locator('.tabs .tab', { hasText: 'Kết bạn' }).click();
      await page.locator('.friends-table tbody tr').first().waitFor();
      await shot(page, `96-friends-${viewport.width}`);
      const s = await seen(page, '.friends-list', {
        statuses: '.friends-table tr[data-id] > td:nth-child(2)',
        times: '.friends-table tr[data-id] > td:nth-child(2) > small',
        groups: '.friends-table tr[data-id] > td:first-child > small',
        errors: '.friends-table tr.job-res > td',
      });
      assert.ok(s.sideways <= 1, `the list scrolls ${s.sideways} px sideways`);
      const times = ['thêm 10 phút', 'gửi 50 phút', 'thêm 10 phút', 'thu hồi 2 giờ', 'nhận 10 phút', ''];
      const labels = ['Chờ gửi', 'Đã gửi', 'Lỗi', 'Đã thu hồi', 'Đã kết bạn', 'Bỏ qua'];
      assert.deepEqual(s.statuses, whole(labels.map((l, i) => l + times[i])));
      assert.deepEqual(s.times, whole(times));
      assert.deepEqual(s.errors, whole([LIMIT]));
      assert.deepEqual(s.groups.map(([t]) => t), FRIENDS.map((_, i) => (i === 4 ? '📱 0901234567' : 'Cộng đồng mua bán đồ cũ Hà Nội')));
      assert.deepEqual(errors, []);
      await page.close();
    });

    it(`at ${viewport.width}×${viewport.height} "Lịch đăng" shows every status, time and error without scrolling sideways`, async () => {
      const { page, errors } = await start(
        'facebook',
        (core) =>
          (core.posts = POSTS.map((status, i) => ({
            ...fbPost(i, status),
            groupName: `Cộng đồng mua bán đồ cũ Hà Nội số ${i}`,
            text: 'Khai trương cửa hàng mới, giảm giá 30% toàn bộ sản phẩm trong tuần này',
            error: status === 'failed' ? NO_BOX : status === 'skipped' ? 'nhóm riêng tư, chưa tham gia' : null,
            attempts: status === 'failed' ? 2 : 0,
            postUrl: status === 'posted' ? 'https://www.facebook.com/groups/1/posts/2' : null,
          }))),
        viewport,
      );
      await page.locator('.tabs .tab', { hasText: 'Lịch đăng' }).click();
      await page.locator('tr.job-row').first().waitFor();
      await shot(page, `97-posts-${viewport.width}`);
      const s = await seen(page, '.jobs-split > .jobs:last-child', {
        times: 'tr.job-row > td:nth-child(2)',
        statuses: 'tr.job-row > td.st',
        results: 'tr.job-res > td:last-child',
      });
      assert.ok(s.sideways <= 1, `the pane scrolls ${s.sideways} px sideways`);
      assert.equal(s.times.length, POSTS.length);
      for (const [t, cut] of s.times) assert.deepEqual([/^\d\d:\d\d:\d\d \d\d\/\d\d\/\d{4}$/.test(t), cut], [true, false], t);
      assert.deepEqual(s.statuses, whole(['chờ', 'đang đăng', 'đã đăng', 'lỗi · thử lại 2', 'bỏ qua', 'đã huỷ', 'chờ duyệt']));
      assert.deepEqual(s.results, whole([NO_BOX, 'nhóm riêng tư, chưa tham gia']));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
