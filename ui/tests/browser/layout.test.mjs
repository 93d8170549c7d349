// What a window of 1024×700 leaves of each screen, and where the toast goes
// while an account page is laid over the main area, in Chromium against the
// fake core.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { withFriends } from '../fake-friends.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);
const NOW = Math.floor(Date.now() / 1000);
const NARROW = { width: 1024, height: 700 };

// The Facebook commands the screens below call, answered from plain lists.
class Core extends FakeCore {
  constructor(opts) {
    super(opts);
    withFriends(this);
    this.groups = [];
    this.posts = [];
    this.fbInfo = {};
    this.viewports = [];
  }
  async invoke(cmd, args) {
    if (cmd === 'set_zalo_viewport') this.viewports.push(args);
    if (cmd === 'fb_list_groups') return this.groups.map((g) => ({ ...g }));
    if (cmd === 'fb_list_posts') return this.posts.map((p) => ({ ...p }));
    if (cmd === 'fb_scheduler_info') {
      const paused = !!this.accountSettings.get(args.accountId)?.schedulerPaused;
      return { paused, quietNow: false, dailyCap: 0, postedToday: 0, capped: false, queued: this.posts.length, nextRunAt: null, busy: false, ...this.fbInfo };
    }
    if (cmd === 'facebook_user_agents') return [{ key: 'desktop', label: 'Máy tính' }];
    return super.invoke(cmd, args);
  }
}

async function start(kind, setup, viewport = NARROW) {
  let emit = () => {};
  const core = new Core({ emit: (e, p) => emit(e, p), now: () => NOW });
  const account = core.addAccountRow('Shop A', kind, { status: 'logged_in' });
  setup?.(core, account);
  const ui = await openUi(env.browser.context, env.server.url, core);
  emit = ui.emit;
  await ui.page.setViewportSize(viewport);
  await ui.page.locator('.acct-item.active').waitFor();
  return { core, account, ...ui };
}

const tab = (page, name) => page.locator('.tabs .tab', { hasText: name }).click();
const group = (i, extra = {}) => ({
  id: `g${i}`, accountId: 'x', fbId: `${900 + i}`, name: `Cộng đồng mua bán đồ cũ Hà Nội số ${i}`,
  url: `https://www.facebook.com/groups/${900 + i}`, note: null, syncedAt: NOW - 600, lastPostedAt: null, createdAt: NOW - 600,
  privacy: 'unknown', joined: false, source: 'import', members: null, postable: null, profileId: null, ...extra,
});

/** Names of the rows that do not show their whole text (cut at the side or
 *  below their last line), or that are hardly there at all. */
const cutNames = (page, rows) =>
  page
    .locator(`${rows} .name`)
    .evaluateAll((els) =>
      els.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1 || e.clientWidth < 40).map((e) => e.textContent),
    );

/** Boxes of `cells` that lie outside the visible part of their pane or of
 *  the window. */
const hiddenCells = (page, pane, cells) =>
  page.evaluate(
    ([pane, cells]) => {
      const p = document.querySelector(pane).getBoundingClientRect();
      return [...document.querySelectorAll(cells)]
        .map((c) => c.getBoundingClientRect())
        .filter((r) => r.left < p.left - 1 || r.right > Math.min(p.right, innerWidth) + 1)
        .map((r) => `${Math.round(r.left)}–${Math.round(r.right)} of ${Math.round(p.left)}–${Math.round(p.right)}`);
    },
    [pane, cells],
  );

describe('narrow window', () => {
  it('the groups tab keyword field is wide enough for its placeholder', async () => {
    for (const viewport of [NARROW, { width: 1280, height: 800 }]) {
      const { page, errors } = await start('facebook', null, viewport);
      await tab(page, 'Nhóm');
      const field = page.getByPlaceholder('vd: spa hà nội');
      await field.waitFor();
      const [width, needed] = await field.evaluate((el) => {
        const s = getComputedStyle(el);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = `${s.fontSize} ${s.fontFamily}`;
        const pad = parseFloat(s.paddingLeft) + parseFloat(s.paddingRight) + parseFloat(s.borderLeftWidth) * 2;
        return [el.getBoundingClientRect().width, ctx.measureText(el.placeholder).width + pad];
      });
      assert.ok(width >= needed, `the field is ${Math.round(width)} px wide at ${viewport.width} px, its placeholder needs ${Math.round(needed)}`);
      await field.fill('spa quận 1 hà nội');
      await shot(page, `80-groups-keyword-${viewport.width}`);
      assert.deepEqual(errors, []);
      await page.close();
    }
  });

  it('tagged contacts of the send list keep their names, the message box its lines', async () => {
    const { page, errors } = await start('zalo', (core, a) => {
      core.addContact(a.id, { id: 'f1', name: 'Nguyễn Thị Lan Anh', tags: ['khách sỉ', 'vip', 'hà nội'], unread: 4, pinned: true, excluded: true, lastMsgAt: NOW - 300 });
      core.addContact(a.id, { id: 'g1', name: 'Nhóm khách quen Q.1', kind: 'group', tags: ['khách sỉ', 'đặt cọc'], lastMsgAt: NOW - 90 });
      core.addContact(a.id, { id: 'f2', name: 'Minh', lastMsgAt: NOW - 60 });
    });
    await tab(page, 'Gửi tin');
    await page.locator('.send-tab li[data-id="f1"]').waitFor();
    assert.deepEqual(await cutNames(page, '.send-tab .list li'), []);
    // the message box keeps its six lines: the form scrolls instead
    assert.ok((await page.locator('.send-tab textarea').evaluate((t) => t.clientHeight)) >= 100);
    await shot(page, '81-send-narrow-tags');
    assert.deepEqual(errors, []);
  });

  it('the jobs and friends tables keep their action column in view, the friends table all its columns', async () => {
    const { core, page, errors } = await start('zalo', (core, a) => {
      const long = 'Chào {name}, shop vừa về hàng mới: áo khoác, váy liền, giày thể thao và túi xách, giảm 20% đến hết tuần này nhé!';
      core.addBatch(a.id, 'Khuyến mãi cuối tuần tháng mười', ['done', 'failed', 'pending', 'pending'], { text: long, error: 'Không tìm thấy cuộc trò chuyện' });
      for (let i = 0; i < 4; i++)
        core.addFriend(a.id, { name: `Nguyễn Văn Người Thứ ${i}`, groupName: 'Cộng đồng mua bán đồ cũ Hà Nội', status: ['queued', 'sent', 'failed', 'recalled'][i], error: i === 2 ? 'Zalo báo đã gửi quá nhiều lời mời hôm nay' : null });
    });
    await tab(page, 'Lịch gửi');
    await page.locator('tr.job-row').first().waitFor();
    await shot(page, '82-jobs-narrow');
    assert.deepEqual(await hiddenCells(page, '.jobs-split > .jobs:last-child', 'tr.job-row > td:last-child button'), []);

    await tab(page, 'Kết bạn');
    await page.locator('.friends-table tbody tr').first().waitFor();
    await shot(page, '83-friends-narrow');
    // the settings column stays in the window
    assert.deepEqual(await hiddenCells(page, '.friends-tab', '.friends-tab > .compose'), []);
    assert.deepEqual(await hiddenCells(page, '.friends-list', '.friends-table tbody td:last-child button'), []);
    // nothing to scroll sideways: every column is in view
    assert.ok(await page.locator('.friends-list').evaluate((p) => p.scrollWidth <= p.clientWidth + 1), 'the friends list scrolls sideways');
    assert.deepEqual(await hiddenCells(page, '.friends-list', '.friends-table tbody td'), []);
    assert.ok(core.friends.length === 4);
    assert.deepEqual(errors, []);
  });

  it('the compose list shows each group once, with names that tell them apart', async () => {
    const { page, errors } = await start('facebook', (core) => {
      core.groups = Array.from({ length: 20 }, (_, i) => group(i + 1));
    });
    await tab(page, 'Đăng bài');
    await page.locator('.fb-compose li .name').first().waitFor();
    // the list draws the rows near its visible part: read it while scrolling
    // it down to the end, each row by its place in the list
    const rows = await page.locator('.fb-compose .list ul').evaluate(async (ul) => {
      const seen = new Map();
      for (;;) {
        const drawn = [...ul.querySelectorAll('li .name')].map((n) => n.textContent);
        if (new Set(drawn).size !== drawn.length) return { twice: drawn };
        for (const li of ul.querySelectorAll('li[data-wk]')) seen.set(li.dataset.wk, li.querySelector('.name').textContent);
        if (ul.scrollTop + ul.clientHeight >= ul.scrollHeight - 1) return { names: [...seen.values()] };
        ul.scrollTop += ul.clientHeight / 2;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
    });
    assert.equal(rows.twice, undefined);
    const names = rows.names;
    assert.equal(names.length, 20);
    assert.equal(new Set(names).size, 20);
    await page.locator('.fb-compose .list ul').evaluate((ul) => (ul.scrollTop = 0));
    await shot(page, '84-compose-narrow');
    assert.deepEqual(await cutNames(page, '.fb-compose .list li'), []);
    assert.deepEqual(errors, []);
  });
});

describe('toasts over the account page', () => {
  it('the page view of the Zalo tab ends above the toast\'s strip, and a toast coming or going moves it not', async () => {
    const { core, page, errors } = await start('zalo', (core) => {
      core.native = async (op, args) => {
        if (op === 'open_url') throw `Không mở được địa chỉ ${args.url}: máy chưa có chương trình nào mở được loại này`;
        return op === 'app_version' ? '0.1.0' : null;
      };
    }, { width: 1280, height: 800 });
    // the native page view, drawn where the core was last told to place it
    const drawView = () =>
      page.evaluate((v) => {
        let el = document.getElementById('page-view');
        if (!el) {
          el = document.body.appendChild(document.createElement('div'));
          el.id = 'page-view';
          el.style.cssText = 'position:fixed;background:#e0148c;z-index:2147483647;pointer-events:none';
        }
        el.style.display = v.visible ? 'block' : 'none';
        Object.assign(el.style, { left: `${v.x}px`, top: `${v.y}px`, width: `${v.w}px`, height: `${v.h}px` });
      }, core.viewports.at(-1));
    await until(() => core.viewports.some((v) => v.visible), 'the page view placed');
    const placed = core.viewports.length;
    const view = core.viewports.at(-1);

    await page.getByRole('button', { name: /Trang chủ/ }).click();
    const toast = page.locator('#toast');
    await toast.waitFor();
    assert.equal(await toast.textContent(), 'Không mở được địa chỉ https://ostrelik.com/: máy chưa có chương trình nào mở được loại này');
    const top = (await toast.boundingBox()).y;
    assert.ok(view.y + view.h <= top, `the page view ends at ${view.y + view.h}, the toast starts at ${top}`);
    await drawView();
    await shot(page, '85-toast-over-zalo-tab');

    await toast.waitFor({ state: 'detached', timeout: 30_000 });
    await page.waitForTimeout(300);
    assert.equal(core.viewports.length, placed, `the page view was placed again: ${JSON.stringify(core.viewports.slice(placed))}`);
    assert.deepEqual(errors, []);
  });
});

/** Where the controls of `scope` lie on the screen, by their text. */
const controlPlaces = (page, scope) =>
  page.locator(scope).evaluate((root) =>
    [...root.querySelectorAll('button, input, select, textarea, label')].map((el) => {
      const r = el.getBoundingClientRect();
      return `${(el.textContent || el.getAttribute('placeholder') || el.type || '').trim().slice(0, 40)} @ ${Math.round(r.x)},${Math.round(r.y)}`;
    }),
  );

/** Notes where every control of `scope` that can be pointed at lies (in
 *  view, not covered); `movedControls` then names those still in the page
 *  that lie elsewhere. */
const markControls = (page, scope) =>
  page.locator(scope).evaluate((root) => {
    // as in WebKit, the program's engine: no scroll anchoring keeps in place
    // what a pane scrolled down shows while something above it changes
    if (!document.getElementById('no-anchoring'))
      document.head.insertAdjacentHTML('beforeend', '<style id="no-anchoring">* { overflow-anchor: none !important; }</style>');
    const at = (el) => {
      const r = el.getBoundingClientRect();
      return [Math.round(r.x), Math.round(r.y)];
    };
    const seen = (el) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return !!top && (top === el || el.contains(top));
    };
    // the controls of a notice that comes and goes are its own
    window.__marked = [...root.querySelectorAll('button, input, select, textarea')]
      .filter((el) => !el.closest('.under') && seen(el))
      .map((el) => [el, at(el), at]);
  });
const movedControls = (page) =>
  page.evaluate(() =>
    window.__marked
      // a pixel is rounding (a windowed list measures its rows as they come)
      .filter(([el, was, at]) => el.isConnected && at(el).some((v, i) => Math.abs(v - was[i]) > 1))
      .map(([el, was, at]) => `${(el.textContent || el.type).trim().slice(0, 30)} @ ${was} → ${at(el)}`),
  );

describe('controls stay under the pointer', () => {
  for (const size of [NARROW, { width: 1440, height: 900 }]) {
    // The scheduler's notice of the two queue tabs comes with a pause and
    // goes with a resume, and a poll brings or takes its other lines (quiet
    // hours, the cap, the Facebook page in use).
    const queues = [
      {
        name: 'Lịch gửi', kind: 'zalo', pause: '⏸ Tạm dừng gửi', resume: '▶ Tiếp tục gửi', changed: 'jobs-changed',
        fill: (core, a) => core.addBatch(a.id, 'Khuyến mãi cuối tuần', Array(30).fill('pending')),
        other: (core, a, on) => core.sendStatus.set(a.id, on ? { capped: true, dailyCap: 30 } : {}),
      },
      {
        name: 'Lịch đăng', kind: 'facebook', pause: '⏸ Tạm dừng đăng', resume: '▶ Tiếp tục đăng', changed: 'fb-posts-changed',
        fill: (core, a) => {
          core.posts = Array.from({ length: 30 }, (_, i) => ({
            id: `p${i}`, accountId: a.id, groupName: `Hội chợ ${i}`, groupUrl: `https://www.facebook.com/groups/${900 + i}`,
            text: 'Hàng mới về', images: [], status: 'queued', postUrl: null, error: null, createdAt: NOW, postedAt: null,
            runAt: NOW + i * 600, batchId: 'b1', attempts: 0, profileName: null,
          }));
        },
        other: (core, a, on) => (core.fbInfo = on ? { busy: true } : {}),
      },
    ];
    for (const q of queues)
      it(`at ${size.width}×${size.height} the scheduler's notice in "${q.name}" coming or going moves no control`, async () => {
        const { core, account, page, emit, errors } = await start(q.kind, q.fill, size);
        await tab(page, q.name);
        await page.locator('tr.job-row').first().waitFor();
        const pane = page.locator('.jobs-split > .jobs').last();
        // the user's pause and resume, a button pressed twice in a row
        for (const [press, next] of [[q.pause, q.resume], [q.resume, q.pause], [q.pause, q.resume]]) {
          await markControls(page, '.jobs-split');
          await page.getByRole('button', { name: press }).click();
          await page.getByRole('button', { name: next }).waitFor();
          assert.deepEqual(await movedControls(page), [], `after "${press}"`);
        }
        await page.locator('.under .notice').waitFor();
        await shot(page, `8a-queue-notice-${q.kind}-${size.width}`);
        // a line more and a line less from a reload, and the resume from
        // elsewhere, the list scrolled to its end (a pane that grows then
        // shows more of its top)
        for (const step of ['more', 'less', 'resumed']) {
          await pane.evaluate((p) => (p.scrollTop = p.scrollHeight));
          await markControls(page, '.jobs-split');
          const lines = await page.locator('.under .notice div').count();
          if (step === 'resumed') core.accountSettings.set(account.id, { ...core.accountSettings.get(account.id), schedulerPaused: false });
          else q.other(core, account, step === 'more');
          await emit(q.changed, { accountId: account.id });
          await until(async () => (await page.locator('.under .notice div').count()) === (step === 'more' ? lines + 1 : lines - 1), `the notice with a line ${step === 'more' ? 'more' : 'less'}`);
          assert.deepEqual(await movedControls(page), [], `a line ${step}`);
        }
        assert.equal(await page.locator('.under .notice').count(), 0);
        assert.deepEqual(errors, []);
      });

    it(`at ${size.width}×${size.height} the notice of the ticked groups in "Đăng bài" changing with a reload moves no control`, async () => {
      const { core, account, page, emit, errors } = await start('facebook', (core) => {
        core.groups = Array.from({ length: 6 }, (_, i) => group(i + 1));
      }, size);
      await tab(page, 'Đăng bài');
      await page.getByRole('button', { name: 'Chọn 6 đang hiện' }).click();
      await page.locator('.fb-compose textarea').fill('Hàng mới về, giá tốt cho {name}');
      await page.locator('.fb-compose .notice').waitFor();
      const compose = page.locator('.fb-compose .compose');
      // the privacy read group by group: the line of groups not yet known
      // shrinks, then goes; then a post lands in one of them
      const reads = [
        (g, i) => (i < 3 ? { privacy: 'public' } : {}),
        () => ({ privacy: 'public' }),
        (g, i) => ({ privacy: 'public', lastPostedAt: i === 0 ? NOW : null }),
      ];
      for (const [n, read] of reads.entries()) {
        // the form at its top, then scrolled to its end
        await compose.evaluate((c, end) => (c.scrollTop = end ? c.scrollHeight : 0), n === 1);
        await markControls(page, '.fb-compose .compose');
        const before = await page.locator('.fb-compose .notice').textContent();
        core.groups = core.groups.map((g, i) => ({ ...g, ...read(g, i) }));
        await emit('fb-groups-changed', { accountId: account.id });
        await until(async () => (await page.locator('.fb-compose .notice').textContent()) !== before, `the notice after read ${n}`);
        assert.deepEqual(await movedControls(page), [], `read ${n}`);
        if (n === 1) await shot(page, `8c-compose-notice-${size.width}`);
      }
      assert.deepEqual(errors, []);
    });

    it(`at ${size.width}×${size.height} the note of a bulk recall in "Kết bạn" coming, changing and closed moves no control`, async () => {
      const { account, page, emit, errors } = await start('zalo', (core, a) => {
        for (let i = 0; i < 25; i++) core.addFriend(a.id, { id: `r${i}`, name: `Người ${i}`, status: i % 2 ? 'sent' : 'queued' });
      }, size);
      await tab(page, 'Kết bạn');
      await page.locator('.friends-table tr[data-id="r1"]').waitFor();
      // the greeting's preview, which comes a moment after the form
      await until(async () => (await page.locator('.friends-tab .preview').textContent()) !== 'Xem trước: ', 'the preview');
      const bulk = (running, note) => emit('friends-bulk', { accountId: account.id, kind: 'tool', done: 1, total: 12, running, note });
      const steps = [
        ['started', () => bulk(true, null), () => page.locator('.bulk-notice', { hasText: 'Dừng' }).waitFor()],
        ['ended with a note', () => bulk(false, 'Zalo đang ở trang đăng nhập (mã QR). Mở tab Zalo và quét mã bằng điện thoại.'), () => page.locator('.bulk-end').waitFor()],
        ['closed', () => page.locator('.bulk-end button', { hasText: 'Đóng' }).click(), () => page.locator('.bulk-notice').waitFor({ state: 'detached' })],
      ];
      for (const [what, act, done] of steps) {
        // the list scrolled to its end: a pane that grows would show more of its top
        await page.locator('.friends-list').evaluate((p) => (p.scrollTop = p.scrollHeight));
        await markControls(page, '.friends-tab');
        await act();
        await done();
        if (what === 'ended with a note') await shot(page, `8b-friends-bulk-end-${size.width}`);
        assert.deepEqual(await movedControls(page), [], what);
      }
      assert.deepEqual(errors, []);
    });

    it(`at ${size.width}×${size.height} a toast that goes moves nothing in "Danh bạ", the right pane scrolled to its end`, async () => {
      const { core, page, errors } = await start('zalo', (core, a) => {
        for (let i = 0; i < 30; i++)
          core.addContact(a.id, { id: `f${i}`, name: `Khách ${i}`, tags: i < 3 ? ['khách quen mua sỉ'] : [], excluded: i === 1 });
        core.phoneFiles.set('/tmp/sdt.csv', {
          targets: Array.from({ length: 12 }, (_, i) => ({ id: `p:09000000${10 + i}`, name: `Số ${i}`, phone: `09000000${10 + i}` })),
          invalid: 0,
        });
      }, size);
      await tab(page, 'Danh bạ');
      core.dialogAnswers.push('/tmp/sdt.csv');
      await page.getByText('📱 Thêm người nhận theo số điện thoại từ CSV…').click();
      await page.locator('#toast').waitFor({ state: 'detached', timeout: 30_000 });
      await page.locator('.contacts-tab .seg button', { hasText: 'Tất cả' }).click();
      await page.locator('.contacts-tab li[data-id="f1"]').click();
      await page.locator('select[title="Lọc theo nhãn"]').selectOption({ index: 1 });
      // a toast: the tag given to the picked contacts
      await page.locator('.compose').getByText('🏷 Gán nhãn…').click();
      await page.locator('.modal input').fill('đã gọi');
      await page.locator('.modal .primary').click();
      await page.locator('#toast', { hasText: 'Đã gán nhãn "đã gọi"' }).waitFor();
      // the user scrolls the pane to its last buttons while the toast shows
      await page.locator('.compose').evaluate((c) => (c.scrollTop = c.scrollHeight));
      const before = await controlPlaces(page, '.compose');
      await shot(page, `88-contacts-toast-${size.width}`);
      await page.locator('#toast').waitFor({ state: 'detached', timeout: 30_000 });
      await page.waitForTimeout(100);
      assert.deepEqual(await controlPlaces(page, '.compose'), before);
      assert.ok(before.some((c) => c.startsWith('Xoá tất cả 12 người từ file')), before.join('\n'));
      assert.deepEqual(errors, []);
    });

    it(`at ${size.width}×${size.height} ticking a group in "Gửi tin" moves nothing in the form, and the per-member option is taken only with a group`, async () => {
      const { page, errors } = await start('zalo', (core, a) => {
        core.addContact(a.id, { id: 'f1', name: 'Lan' });
        core.addContact(a.id, { id: 'g1', name: 'Nhóm khách quen', kind: 'group' });
      }, size);
      await tab(page, 'Gửi tin');
      await page.locator('.send-tab li[data-id="f1"]').click();
      const option = page.getByLabel('Gửi riêng cho từng thành viên của nhóm đã chọn (không gửi vào nhóm)');
      assert.equal(await option.isDisabled(), true);
      const before = await controlPlaces(page, '.send-tab .compose');
      await page.locator('.send-tab li[data-id="g1"]').click();
      await until(async () => !(await option.isDisabled()), 'the option offered for the group');
      assert.deepEqual(await controlPlaces(page, '.send-tab .compose'), before);
      await shot(page, `89-send-group-picked-${size.width}`);
      assert.deepEqual(errors, []);
    });
  }
});

/** The controls whose visible part (within every box that clips them and
 *  the window) meets the box `over`. */
const controlsUnder = (page, over) =>
  page.evaluate((o) => {
    const meet = (a, b) => ({ l: Math.max(a.l, b.l), t: Math.max(a.t, b.t), r: Math.min(a.r, b.r), b: Math.min(a.b, b.b) });
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { l: r.left, t: r.top, r: r.right, b: r.bottom };
    };
    const seen = (el) => {
      let v = meet(box(el), { l: 0, t: 0, r: innerWidth, b: innerHeight });
      for (let p = el.parentElement; p; p = p.parentElement) {
        const cs = getComputedStyle(p);
        if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') v = meet(v, box(p));
      }
      return v;
    };
    const target = { l: o.x, t: o.y, r: o.x + o.width, b: o.y + o.height };
    return [...document.querySelectorAll('button, input:not([type=checkbox]), select, textarea, .toggle, li[data-id], [tabindex="0"]')]
      .filter((el) => !el.closest('#toast') && getComputedStyle(el).visibility !== 'hidden')
      .filter((el) => {
        const v = meet(seen(el), target);
        return v.r - v.l > 1 && v.b - v.t > 1;
      })
      .map((el) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 30)}"`);
  }, over);

describe('the top bar and the toast', () => {
  const LONG = 'Không tải được trang Zalo: không tìm thấy máy chủ chat.zalo.me, hãy kiểm tra kết nối mạng. Tự tải lại sau 15 giây.';
  for (const size of [NARROW, { width: 1440, height: 900 }]) {
    it(`at ${size.width}×${size.height} a long status chip is cut to the room left, whole on hover, and the bar keeps its height`, async () => {
      const { core, account, page, errors } = await start('zalo', (c, a) => {
        c.accounts.find((x) => x.id === a.id).name = 'Shop Hoa Hồng chi nhánh Quận Bình Thạnh';
      }, size);
      const bar = () =>
        page.evaluate(() => {
          const r = (s) => document.querySelector(s).getBoundingClientRect();
          const chip = document.querySelector('.topbar .status');
          return {
            bar: r('.topbar').height,
            tabs: r('.tabs').top,
            chip: chip.textContent,
            title: chip.title,
            cut: chip.scrollWidth > chip.clientWidth,
            buttons: [...document.querySelectorAll('.topbar button')].every((b) => b.getBoundingClientRect().right <= innerWidth),
          };
        });
      await until(async () => (await bar()).chip === 'Zalo chưa chạy (phiên đã lưu, tự mở khi cần)', 'the short chip');
      const before = await bar();
      core.pageStatus.set(account.id, { loggedIn: false, windowOpen: true, url: 'https://chat.zalo.me/', error: `${LONG} (x)`, loadError: { text: LONG } });
      await until(async () => (await bar()).chip === LONG, 'the long chip', 15_000);
      const after = await bar();
      await shot(page, `86-topbar-long-chip-${size.width}`);
      assert.deepEqual([after.bar, after.tabs, after.buttons], [before.bar, before.tabs, true]);
      assert.equal(after.title, `${LONG} (x)`);
      if (size === NARROW) assert.equal(after.cut, true, 'the chip is cut at 1024 px');
      assert.deepEqual(errors, []);
    });

    it(`at ${size.width}×${size.height} a refusal toast covers no control, and the button just pressed stays in view`, async () => {
      const { page, errors } = await start('zalo', (core, a) => {
        for (let i = 0; i < 40; i++) core.addContact(a.id, { id: `f${i}`, name: `Khách ${i}` });
      }, size);
      await tab(page, 'Gửi tin');
      await page.locator('.send-tab .list li[data-id="f1"]').click();
      await page.locator('.send-tab textarea').fill('Chào {name}');
      await page.getByLabel('Lặp lại').selectOption('daily');
      await page.getByLabel('Ngày bắt đầu').fill('2020-01-01');
      await page.getByLabel('Ngày kết thúc').fill('2020-01-03');
      const button = page.getByRole('button', { name: 'Lên lịch lặp' });
      await button.scrollIntoViewIfNeeded();
      await button.click();
      const toast = page.locator('#toast');
      await toast.waitFor();
      assert.match(await toast.textContent(), /^Lượt gửi đầu tiên .* đã qua\./);
      const box = await toast.boundingBox();
      await until(async () => (await controlsUnder(page, box)).length === 0, 'the toast over no control').catch(async (e) => {
        await shot(page, `87-toast-covers-${size.width}`);
        throw new Error(`${e.message}: ${JSON.stringify(await controlsUnder(page, box))}`);
      });
      // the button is still where it can be seen and pressed
      const pane = await page.locator('.send-tab .compose').boundingBox();
      const b = await button.boundingBox();
      assert.ok(b.y >= pane.y && b.y + b.height <= pane.y + pane.height + 1, `the button at ${b.y}–${b.y + b.height}, its pane ${pane.y}–${pane.y + pane.height}`);
      assert.ok(b.y + b.height <= box.y, 'above the toast');
      await shot(page, `87-toast-clear-of-controls-${size.width}`);
      // nothing moves when it goes
      const places = await controlPlaces(page, '.send-tab .compose');
      await toast.waitFor({ state: 'detached', timeout: 6000 });
      await page.waitForTimeout(100);
      assert.deepEqual(await controlPlaces(page, '.send-tab .compose'), places);
      assert.deepEqual(errors, []);
    });
  }
});
