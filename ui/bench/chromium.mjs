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
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadNote, openShop, tab } from './page.mjs';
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
  /** One timed action: `act` sends the input, `check` (page-side source)
   *  tells when its result is painted. Returns {ms, core: {cmd, ms}}. */
  async once(type, act, check) {
    await this.idle();
    await this.page.evaluate(([t, c]) => window.__bench.arm(t, c), [type, check ?? null]);
    const from = performance.now();
    await act();
    const r = await this.page.evaluate(() => window.__bench.armed);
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
  const shop = await seedShop(dataDir);
  const ui = await openShop(dataDir, VIEW);
  const { page, coreLog } = ui;
  try {
    const b = new Bench(page, coreLog);
    console.log(`\n${SIZES.contacts} contacts, ${SIZES.friendRequests} friend requests, a ${shop.jobs}-job campaign; ${VIEW.width}×${VIEW.height}; ${loadNote()}`);
    console.log(`${'action'.padEnd(58)} ${'n'.padStart(3)}  ${'median'.padStart(9)}  ${'worst'.padStart(9)}`);

    // ---- opening the tabs
    const openTab = async (name, check, label) => {
      const samples = [];
      for (let i = 0; i < REPEAT_OPEN; i++) {
        await tab(page, 'Zalo').click();
        await b.idle();
        samples.push(await b.once('click', () => tab(page, name).click(), check));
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
    await tab(page, 'Danh bạ').click();
    await page.locator('.contacts-tab li[data-id]').first().waitFor();
    const search = page.getByPlaceholder('🔍 Tìm theo tên…');
    await search.focus();
    // a few names typed and taken back again: each key changes the shown rows
    const searchKeys = [...'thu', 'Backspace', 'Backspace', 'Backspace', ...'lan', 'Backspace', 'Backspace', 'Backspace', ...'minh', 'Backspace', 'Backspace', 'Backspace', 'Backspace', ...'ha'].slice(0, REPEAT_KEYS);
    const searchSamples = [];
    for (const k of searchKeys) searchSamples.push(await b.once('input', () => page.keyboard.press(k)));
    b.record('key in the search box ("Danh bạ")', searchSamples);
    await search.fill('');
    await b.idle();

    const tickRows = async (rows, label, note) => {
      const samples = [];
      for (let i = 0; i < REPEAT_KEYS; i++) {
        const row = page.locator(rows).nth(i % 10);
        samples.push(await b.once('click', () => row.click()));
      }
      return b.record(label, samples, note);
    };
    await tickRows('.contacts-tab li[data-id]', 'tick one row ("Danh bạ")');

    // ---- the send tab with every recipient selected
    await tab(page, 'Gửi tin').click();
    await page.locator('.send-tab li[data-id]').first().waitFor();
    await page.locator('.send-tab').getByRole('button', { name: /^Chọn \d+ đang hiện$/ }).click();
    await page.locator('.send-tab h3', { hasText: `tới ${SIZES.contacts - SIZES.groups} người, ${SIZES.groups} nhóm` }).waitFor();
    await b.idle();
    const box = page.locator('.send-tab textarea');
    await box.focus();
    const message = 'Chào {name}, shop có hàng';
    const typeSamples = [];
    for (const ch of message.slice(0, REPEAT_KEYS)) typeSamples.push(await b.once('input', () => page.keyboard.type(ch)));
    b.record(`key in the message box, ${SIZES.contacts} selected`, typeSamples);
    await box.fill('');
    await b.idle();

    // a whole message in one go, keys 30 ms apart, until the last is shown
    const burst = 'Chao chi, shop co hang moi'; // 26 characters
    await b.idle();
    const t0 = await b.now();
    await page.keyboard.type(burst, { delay: 30 });
    await page.waitForFunction((want) => document.querySelector('.send-tab textarea').value === want, burst);
    const burstEnd = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now())))));
    b.record(`${burst.length} characters typed 30 ms apart, ${SIZES.contacts} selected`, [{ ms: burstEnd - t0 }], 'until the last is painted');
    await box.fill('');
    await tickRows('.send-tab li[data-id]', `tick one row ("Gửi tin", ${SIZES.contacts} selected)`);

    // ---- the jobs tab
    await tab(page, 'Lịch gửi').click();
    const campaign = page.locator('.batch', { hasText: BIG_CAMPAIGN });
    await campaign.waitFor();
    const inCampaign = `/${shop.jobs} chờ/.test(document.querySelector('.jobs-summary')?.textContent ?? '')`;
    const campaignSamples = [];
    for (let i = 0; i < REPEAT_OPEN; i++) {
      campaignSamples.push(await b.once('click', () => campaign.click(), inCampaign));
      await b.once('click', () => page.locator('.batch.all').click(), `!(${inCampaign})`);
    }
    b.record(`open the ${shop.jobs}-job campaign`, campaignSamples);
    await b.once('click', () => campaign.click(), inCampaign);

    const expandSamples = [];
    for (let i = 0; i < REPEAT_KEYS; i++) {
      const row = page.locator('tr.job-row').nth(Math.floor(i / 2));
      const cell = row.locator('td').nth(2);
      const open = i % 2 === 0;
      expandSamples.push(
        await b.once('click', () => cell.click(), open ? `!!document.querySelector('.job-detail')` : `!document.querySelector('.job-detail')`),
      );
    }
    b.record('expand or close a job row', expandSamples);

    const selectAll = page.locator('.jobs th.chk input[type=checkbox]');
    const selectSamples = [];
    for (let i = 0; i < 10; i++) {
      const all = i % 2 === 0;
      selectSamples.push(
        await b.once(
          'click',
          () => selectAll.click(),
          all ? `/đã chọn ${shop.jobs}/.test(document.querySelector('.jobs-summary').textContent)` : `!/đã chọn/.test(document.querySelector('.jobs-summary').textContent)`,
        ),
      );
    }
    b.record('select all jobs, or none', selectSamples);

    const tickJobSamples = [];
    for (let i = 0; i < REPEAT_KEYS; i++) {
      const box = page.locator('tr.job-row td.chk input').nth(i % 10);
      tickJobSamples.push(await b.once('click', () => box.click()));
    }
    b.record('tick one job', tickJobSamples);

    const pauseSamples = [];
    for (let i = 0; i < 6; i++) {
      const pausing = i % 2 === 0;
      const button = page.locator('.jobs .toolbar button', { hasText: pausing ? '⏸ Tạm dừng gửi' : '▶ Tiếp tục gửi' });
      const want = pausing ? '▶ Tiếp tục gửi' : '⏸ Tạm dừng gửi';
      pauseSamples.push(
        await b.once('click', () => button.click(), `[...document.querySelectorAll('.jobs .toolbar button')].some((x) => x.textContent === ${JSON.stringify(want)})`),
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
    // the 10 s poll itself: wait for the next one
    // ten seconds hold one jobs poll (and two of the shell's 5 s polls)
    await reloadCost(`each 10 s jobs poll (${shop.jobs}-job campaign open)`, async () => {}, 10_200);
    await reloadCost('"jobs-changed" reload (campaign open, nothing changed)', () => page.evaluate(() => window.__QUORVANE_TEST_EMIT__('jobs-changed')), 1500);

    await tab(page, 'Kết bạn').click();
    await page.locator('.friends-table tbody tr').first().waitFor();
    await reloadCost('"friends-changed" reload (nothing changed)', () => page.evaluate(() => window.__QUORVANE_TEST_EMIT__('friends-changed')), 1500);
    const filterSamples = [];
    for (let i = 0; i < 10; i++) {
      const button = page.locator('.status-filter button').nth(i % 2 === 0 ? 1 : 0);
      filterSamples.push(await b.once('click', () => button.click()));
    }
    b.record('"Kết bạn": switch the status filter', filterSamples);

    // ---- the Facebook account
    await page.locator('.acct-item', { hasText: FB_NAME }).click();
    await page.waitForFunction(() => !document.querySelector('.tabs .tab[disabled]'), null, { timeout: 30_000 });
    const openFb = async (name, check, label) => {
      const samples = [];
      for (let i = 0; i < REPEAT_OPEN; i++) {
        await tab(page, 'Facebook').click();
        await b.idle();
        samples.push(await b.once('click', () => tab(page, name).click(), check));
      }
      return b.record(label, samples);
    };
    await openFb('Nhóm', `document.querySelectorAll('.fb-groups li').length > 2`, `open "Nhóm" (${SIZES.fbGroups} groups)`);
    await tab(page, 'Nhóm').click();
    await page.locator('.fb-groups li').nth(2).waitFor();
    await tickRows('.fb-groups li:has(input)', 'tick one group ("Nhóm")');
    await openFb('Lịch đăng', `document.querySelectorAll('tr.job-row').length > 0`, `open "Lịch đăng" (${SIZES.fbGroups} posts)`);
    await reloadCost('"fb-posts-changed" reload (nothing changed)', () => page.evaluate(() => window.__QUORVANE_TEST_EMIT__('fb-posts-changed', {})), 1500);

    if (ui.errors.length) console.log(`page errors: ${ui.errors.join('\n')}`);
    if (process.env.BENCH_JSON) writeFileSync(process.env.BENCH_JSON, JSON.stringify({ when: new Date().toISOString(), rows: b.rows }, null, 1));
  } finally {
    if (process.env.BENCH_SHOT) await page.screenshot({ path: process.env.BENCH_SHOT, timeout: 60_000 }).catch((e) => console.log(`screenshot: ${e}`));
    await ui.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
