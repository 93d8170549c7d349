// The web UI at the size of a real shop, timed in Chromium: the built UI
// (ui/dist) over the real core (quorvane-testhost) seeded by seed.mjs, driven
// by playwright-core in Debian's chromium. Prints one line per action with
// the median and the worst of its repetitions, and the long tasks of a jobs
// poll and of event reloads that bring unchanged data.
//
//   npm run bench            (needs `npm run build` and the built test host)
//   BENCH_JSON=file.json     also writes the figures as JSON
//
// Timing: an action starts at the time stamp of the input event that the
// browser gives it (so waiting behind a busy page counts) and ends after the
// first frame painted once its result is on the page. Keystrokes and ticks
// are sent one at a time on an idle page. Commands reach the core over HTTP
// on 127.0.0.1; the longest command that an action started and saw answered,
// as the core took it, is shown beside the action ("core").
//
// Every wait has a deadline: one that passes ends the run with the step it
// was waiting in.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deadline, loadNote, openShop, step, tab, WAIT_MS } from './page.mjs';
import { BIG_CAMPAIGN, FB_NAME, SIZES, seedShop } from './seed.mjs';

const REPEAT_KEYS = 20;
const REPEAT_OPEN = 5;
const VIEW = { width: 1440, height: 860 }; // the main window's largest inner size

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

class Bench {
  constructor(page, coreLog) {
    this.page = page;
    this.coreLog = coreLog;
    this.rows = [];
  }
  async idle() {
    await this.page.evaluate(() => window.__bench.idle());
  }
  /** One timed action, named `what`: `act` sends the input, `check`
   *  (page-side source) tells when its result is painted. Returns
   *  {ms, core: {cmd, ms}}. */
  async once(what, type, act, check) {
    await this.idle();
    await this.page.evaluate(([t, c]) => window.__bench.arm(t, c), [type, check ?? null]);
    const from = performance.now();
    await step(what, act);
    const r = await deadline(this.page.evaluate(() => window.__bench.armed), `${what}: its result painted`);
    const to = performance.now();
    const own = this.coreLog.filter((c) => c.start >= from && c.end <= to).sort((a, b) => b.end - b.start - (a.end - a.start));
    return { ...r, core: own.length ? { cmd: own[0].cmd, ms: own[0].end - own[0].start } : null };
  }
  record(action, samples, note = '') {
    const ms = samples.map((s) => s.ms);
    const core = samples.map((s) => s.core).filter(Boolean);
    const row = {
      action, n: ms.length, median: median(ms), worst: Math.max(...ms),
      core: core.length ? { cmd: core[0].cmd, ms: median(core.map((c) => c.ms)) } : null, note,
    };
    this.rows.push(row);
    console.log(
      `${action.padEnd(58)} ${String(row.n).padStart(3)}  ${row.median.toFixed(0).padStart(6)} ms  ${row.worst.toFixed(0).padStart(6)} ms` +
        (row.core?.ms >= 1 ? `  (core: ${row.core.cmd} ${row.core.ms.toFixed(0)} ms)` : '') +
        (note ? `  ${note}` : ''),
    );
    return row;
  }
  /** Long tasks from `from` (page time) for `ms`. */
  async longtasksSince(from, ms) {
    await this.page.waitForTimeout(ms);
    return this.page.evaluate((f) => window.__bench.longtasks.filter((t) => t.start >= f), from);
  }
  now() {
    return this.page.evaluate(() => performance.now());
  }
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvane-bench-'));
  console.log('seeding the shop through the test host…');
  const shop = await step('seeding the shop', () => seedShop(dataDir));
  const ui = await step('opening the shop in Chromium', () => openShop(dataDir, VIEW));
  const { page, coreLog } = ui;
  // a locator waited for, at most WAIT_MS, or the run ends naming `what`
  const shown = (locator, what) => step(what, () => locator.waitFor({ timeout: WAIT_MS }));
  const click = (locator, what) => step(what, () => locator.click({ timeout: WAIT_MS }));
  try {
    const b = new Bench(page, coreLog);
    console.log(`\n${SIZES.contacts} contacts, ${SIZES.friendRequests} friend requests, a ${shop.jobs}-job campaign; ${VIEW.width}×${VIEW.height}; ${loadNote()}`);
    console.log(`${'action'.padEnd(58)} ${'n'.padStart(3)}  ${'median'.padStart(9)}  ${'worst'.padStart(9)}`);

    // ---- opening the tabs
    const openTab = async (name, check, label) => {
      const samples = [];
      for (let i = 0; i < REPEAT_OPEN; i++) {
        await click(tab(page, 'Zalo'), `${label}: back to the Zalo tab`);
        await b.idle();
        samples.push(await b.once(label, 'click', () => tab(page, name).click({ timeout: WAIT_MS }), check));
      }
      return b.record(label, samples);
    };
    await openTab(
      'Danh bạ',
      `!!document.querySelector('.contacts-tab li[data-id]') && /bạn bè/.test(document.querySelector('.contacts-tab .summary')?.textContent ?? '')`,
      'open "Danh bạ"',
    );
    await openTab('Gửi tin', `!!document.querySelector('.send-tab li[data-id]')`, 'open "Gửi tin"');
    await openTab(
      'Kết bạn',
      `document.querySelectorAll('.friends-table tbody tr').length > 0`,
      `open "Kết bạn" (${SIZES.friendRequests} requests)`,
    );
    await openTab('Lịch gửi', `!!document.querySelector('.batch') && !!document.querySelector('.job-row')`, 'open "Lịch gửi"');

    // ---- the contacts tab: search keys and ticks
    await click(tab(page, 'Danh bạ'), 'the contacts tab');
    await shown(page.locator('.contacts-tab li[data-id]').first(), 'the contacts listed');
    const search = page.getByPlaceholder('🔍 Tìm theo tên…');
    await step('the search box', () => search.focus({ timeout: WAIT_MS }));
    // a few names typed and taken back again: each key changes the shown rows
    const searchKeys = [...'thu', 'Backspace', 'Backspace', 'Backspace', ...'lan', 'Backspace', 'Backspace', 'Backspace', ...'minh', 'Backspace', 'Backspace', 'Backspace', 'Backspace', ...'ha'].slice(0, REPEAT_KEYS);
    const searchSamples = [];
    for (const k of searchKeys) searchSamples.push(await b.once(`the key ${k} in the search box`, 'input', () => page.keyboard.press(k)));
    b.record('key in the search box ("Danh bạ")', searchSamples);
    await step('emptying the search box', () => search.fill('', { timeout: WAIT_MS }));
    await b.idle();

    const tickRows = async (rows, label, note) => {
      const samples = [];
      for (let i = 0; i < REPEAT_KEYS; i++) {
        const row = page.locator(rows).nth(i % 10);
        samples.push(await b.once(`${label}, row ${i % 10}`, 'click', () => row.click({ timeout: WAIT_MS })));
      }
      return b.record(label, samples, note);
    };
    await tickRows('.contacts-tab li[data-id]', 'tick one row ("Danh bạ")');

    // ---- the send tab with every recipient selected
    await click(tab(page, 'Gửi tin'), 'the send tab');
    await shown(page.locator('.send-tab li[data-id]').first(), 'the recipients listed');
    await click(page.locator('.send-tab').getByRole('button', { name: /^Chọn \d+ đang hiện$/ }), '"Chọn … đang hiện"');
    await shown(page.locator('.send-tab h3', { hasText: `tới ${SIZES.contacts - SIZES.groups} người, ${SIZES.groups} nhóm` }), 'every recipient selected');
    await b.idle();
    const box = page.locator('.send-tab textarea');
    await step('the message box', () => box.focus({ timeout: WAIT_MS }));
    const message = 'Chào {name}, shop có hàng';
    const typeSamples = [];
    for (const ch of message.slice(0, REPEAT_KEYS)) typeSamples.push(await b.once(`the key ${ch} in the message box`, 'input', () => page.keyboard.type(ch)));
    b.record(`key in the message box, ${SIZES.contacts} selected`, typeSamples);
    await step('emptying the message box', () => box.fill('', { timeout: WAIT_MS }));
    await b.idle();

    // a whole message in one go, keys 30 ms apart, until the last is shown
    const burst = 'Chao chi, shop co hang moi'; // 26 characters
    await b.idle();
    const t0 = await b.now();
    await page.keyboard.type(burst, { delay: 30 });
    await step('the typed message shown', () =>
      page.waitForFunction((want) => document.querySelector('.send-tab textarea').value === want, burst, { timeout: WAIT_MS }),
    );
    const burstEnd = await deadline(
      page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()))))),
      'the typed message painted',
    );
    b.record(`${burst.length} characters typed 30 ms apart, ${SIZES.contacts} selected`, [{ ms: burstEnd - t0 }], 'until the last is painted');
    await step('emptying the message box', () => box.fill('', { timeout: WAIT_MS }));
    await tickRows('.send-tab li[data-id]', `tick one row ("Gửi tin", ${SIZES.contacts} selected)`);

    // ---- the jobs tab
    await click(tab(page, 'Lịch gửi'), 'the jobs tab');
    const campaign = page.locator('.batch', { hasText: BIG_CAMPAIGN });
    await shown(campaign, `the campaign "${BIG_CAMPAIGN}" listed`);
    // The campaign's own rows drawn: its summary (counted by the core, at
    // once) and its whole list loaded, which the summary says by no longer
    // showing a part of it ("đang hiện 200 / …" while the account's rows are
    // still those on screen). Back on "Tất cả lệnh", the account's first
    // 200 of its jobs.
    const summaryIs = (re) => `${re}.test(document.querySelector('.jobs-summary')?.textContent ?? '')`;
    const inCampaign = `!!document.querySelector('tr.job-row') && ${summaryIs(`/^Chiến dịch "${BIG_CAMPAIGN}": (?!.*đang hiện)/`)}`;
    const inAll = `!!document.querySelector('tr.job-row') && ${summaryIs('/^[^C].*đang hiện 200 \\//')}`;
    const campaignSamples = [];
    for (let i = 0; i < REPEAT_OPEN; i++) {
      campaignSamples.push(await b.once(`opening the ${shop.jobs}-job campaign (${i + 1})`, 'click', () => campaign.click({ timeout: WAIT_MS }), inCampaign));
      await b.once('back to all jobs', 'click', () => page.locator('.batch.all').click({ timeout: WAIT_MS }), inAll);
    }
    b.record(`open the ${shop.jobs}-job campaign`, campaignSamples);
    await b.once(`opening the ${shop.jobs}-job campaign`, 'click', () => campaign.click({ timeout: WAIT_MS }), inCampaign);

    const expandSamples = [];
    for (let i = 0; i < REPEAT_KEYS; i++) {
      const row = page.locator('tr.job-row').nth(Math.floor(i / 2));
      const cell = row.locator('td').nth(2);
      const open = i % 2 === 0;
      expandSamples.push(
        await b.once(
          `${open ? 'opening' : 'closing'} the detail of job row ${Math.floor(i / 2)}`,
          'click',
          () => cell.click({ timeout: WAIT_MS }),
          open ? `!!document.querySelector('.job-detail')` : `!document.querySelector('.job-detail')`,
        ),
      );
    }
    b.record('expand or close a job row', expandSamples);

    const selectAll = page.locator('.jobs th.chk input[type=checkbox]');
    const selectSamples = [];
    for (let i = 0; i < 10; i++) {
      const all = i % 2 === 0;
      selectSamples.push(
        await b.once(
          all ? 'selecting every job' : 'selecting none',
          'click',
          () => selectAll.click({ timeout: WAIT_MS }),
          all ? `/đã chọn ${shop.jobs}/.test(document.querySelector('.jobs-summary').textContent)` : `!/đã chọn/.test(document.querySelector('.jobs-summary').textContent)`,
        ),
      );
    }
    b.record('select all jobs, or none', selectSamples);

    const tickJobSamples = [];
    for (let i = 0; i < REPEAT_KEYS; i++) {
      const tick = page.locator('tr.job-row td.chk input').nth(i % 10);
      tickJobSamples.push(await b.once(`ticking job row ${i % 10}`, 'click', () => tick.click({ timeout: WAIT_MS })));
    }
    b.record('tick one job', tickJobSamples);

    const pauseSamples = [];
    for (let i = 0; i < 6; i++) {
      const pausing = i % 2 === 0;
      const button = page.locator('.jobs .toolbar button', { hasText: pausing ? '⏸ Tạm dừng gửi' : '▶ Tiếp tục gửi' });
      const want = pausing ? '▶ Tiếp tục gửi' : '⏸ Tạm dừng gửi';
      pauseSamples.push(
        await b.once(
          pausing ? '"Tạm dừng gửi"' : '"Tiếp tục gửi"',
          'click',
          () => button.click({ timeout: WAIT_MS }),
          `[...document.querySelectorAll('.jobs .toolbar button')].some((x) => x.textContent === ${JSON.stringify(want)})`,
        ),
      );
    }
    b.record('"Tạm dừng gửi" until "Tiếp tục gửi" shows (and back)', pauseSamples);

    // ---- reloads that bring the same data: long tasks
    const reloadCost = async (label, trigger, wait) => {
      const results = [];
      for (let i = 0; i < 3; i++) {
        await b.idle();
        const from = await b.now();
        await trigger();
        const tasks = await b.longtasksSince(from, wait);
        results.push(tasks);
      }
      const all = results.flat();
      const worst = all.length ? Math.max(...all.map((t) => t.duration)) : 0;
      const row = {
        action: label,
        n: results.length,
        longTasks: results.map((r) => r.map((t) => Math.round(t.duration))),
        worst,
      };
      b.rows.push(row);
      console.log(`${label.padEnd(58)} ${String(results.length).padStart(3)}  long tasks: ${row.longTasks.map((r) => `[${r.join(', ')}]`).join(' ')} ms`);
    };
    const emit = (event, payload) => deadline(page.evaluate(([e, p]) => window.__QUORVANE_TEST_EMIT__(e, p), [event, payload]), `the event ${event}`);
    // the 10 s poll itself: wait for the next one
    // ten seconds hold one jobs poll (and two of the shell's 5 s polls)
    await reloadCost(`each 10 s jobs poll (${shop.jobs}-job campaign open)`, async () => {}, 10_200);
    await reloadCost('"jobs-changed" reload (campaign open, nothing changed)', () => emit('jobs-changed'), 1500);

    await click(tab(page, 'Kết bạn'), 'the friends tab');
    await shown(page.locator('.friends-table tbody tr').first(), 'the friend requests listed');
    await reloadCost('"friends-changed" reload (nothing changed)', () => emit('friends-changed'), 1500);
    const filterSamples = [];
    for (let i = 0; i < 10; i++) {
      const button = page.locator('.status-filter button').nth(i % 2 === 0 ? 1 : 0);
      filterSamples.push(await b.once('switching the status filter', 'click', () => button.click({ timeout: WAIT_MS })));
    }
    b.record('"Kết bạn": switch the status filter', filterSamples);

    // ---- the Facebook account
    await click(page.locator('.acct-item', { hasText: FB_NAME }), 'the Facebook account');
    await step('the Facebook account\'s tabs unlocked', () =>
      page.waitForFunction(() => !document.querySelector('.tabs .tab[disabled]'), null, { timeout: WAIT_MS }),
    );
    const openFb = async (name, check, label) => {
      const samples = [];
      for (let i = 0; i < REPEAT_OPEN; i++) {
        await click(tab(page, 'Facebook'), `${label}: back to the Facebook tab`);
        await b.idle();
        samples.push(await b.once(label, 'click', () => tab(page, name).click({ timeout: WAIT_MS }), check));
      }
      return b.record(label, samples);
    };
    await openFb('Nhóm', `document.querySelectorAll('.fb-groups li').length > 2`, `open "Nhóm" (${SIZES.fbGroups} groups)`);
    await click(tab(page, 'Nhóm'), 'the groups tab');
    await shown(page.locator('.fb-groups li').nth(2), 'the groups listed');
    await tickRows('.fb-groups li:has(input)', 'tick one group ("Nhóm")');
    await openFb('Lịch đăng', `document.querySelectorAll('tr.job-row').length > 0`, `open "Lịch đăng" (${SIZES.fbGroups} posts)`);
    await reloadCost('"fb-posts-changed" reload (nothing changed)', () => emit('fb-posts-changed', {}), 1500);

    if (ui.errors.length) console.log(`page errors: ${ui.errors.join('\n')}`);
    if (process.env.BENCH_JSON) writeFileSync(process.env.BENCH_JSON, JSON.stringify({ when: new Date().toISOString(), rows: b.rows }, null, 1));
  } finally {
    if (process.env.BENCH_SHOT) await page.screenshot({ path: process.env.BENCH_SHOT, timeout: 60_000 }).catch((e) => console.log(`screenshot: ${e}`));
    await ui.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
