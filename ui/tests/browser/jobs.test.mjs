// The jobs tab ("Lịch gửi"): what its buttons delete and what its counts
// say, against the real core with campaigns of thousands of jobs; and what a
// narrow window leaves readable of a job's status and result (fake core).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';
import { loggedInAccount, skip, startUi } from './test-host.mjs';

const env = withBrowser(before, after);
const DAY = 86_400;
const now = () => Math.floor(Date.now() / 1000);
const people = (n, prefix) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, name: `${prefix.toUpperCase()} ${i}` }));

async function openJobsTab(page, account) {
  await page.locator('.acct-item', { hasText: account }).waitFor({ timeout: 15_000 });
  const tab = page.locator('.tabs .tab', { hasText: 'Lịch gửi' });
  await until(async () => (await tab.getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
  await tab.click();
}

/** Presses a toolbar button, checks the question, confirms and waits for the toast. */
async function clearWith(page, button, question, toast) {
  await page.locator('#toast').waitFor({ state: 'detached', timeout: 10_000 });
  await page.locator('.jobs .toolbar').getByRole('button', { name: button, exact: true }).click();
  await page.locator('.modal-msg').waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('.modal-msg').textContent(), question);
  await page.locator('.modal .danger').click();
  await page.locator('#toast', { hasText: toast }).waitFor({ timeout: 15_000 });
}

describe('jobs tab with the real core', { skip }, () => {
  it('"Xoá lịch chưa gửi", "Xoá lịch đã gửi" and "Xoá tất cả" act on the campaign on screen, or on the account', async () => {
    const { host, page, errors } = await startUi(env, { loops: true });
    try {
      // the page answers as a logged-in Zalo page that sends what it is given
      const acc = await loggedInAccount(host, {
        status: { value: { loggedIn: true, host: 'chat.zalo.me', readyState: 'complete', title: 'Zalo' } },
        contacts: { value: [] },
        threads: { value: [] },
        sendMessage: { value: { ok: true, verified: true } },
      });
      const other = await host.invoke('add_account', { name: 'Shop khác', kind: 'zalo' });
      const tomorrow = now() + DAY;
      const add = (accountId, n, prefix, batchName) =>
        host.invoke('add_jobs', { accountId, targets: people(n, prefix), text: 'Chào {name}', runAt: tomorrow, batchName });
      await add(other.id, 2, 'x', 'Của shop khác');
      const b = await add(acc.id, 3, 'b', 'Chiến dịch B');
      const c = await add(acc.id, 3, 'c', 'Chiến dịch C');
      // one job of each campaign goes out now
      await host.invoke('run_jobs_now', { ids: [b[0].id, c[0].id] });
      const batches = async () => Object.fromEntries((await host.invoke('list_batches', { accountId: acc.id, limit: 100 })).map((x) => [x.name, x]));
      await until(async () => {
        const x = await batches();
        return x['Chiến dịch B']?.done === 1 && x['Chiến dịch C']?.done === 1;
      }, 'one sent job in each campaign', 60_000);
      const jobsOf = async (accountId) => host.invoke('list_jobs', { accountId, batchId: null, limit: 1000 });

      await openJobsTab(page, 'Shop Thật');
      const card = (name) => page.locator('.batch', { hasText: name });
      await card('Chiến dịch C').click();
      await until(async () => (await page.locator('.jobs-summary').textContent()).startsWith('Chiến dịch "Chiến dịch C": 2 chờ · 1 xong'), 'campaign C on screen', 15_000);

      await clearWith(page, 'Xoá lịch chưa gửi', 'Xoá tất cả lệnh chưa gửi (2) của chiến dịch "Chiến dịch C"?', 'Đã xoá 2 lệnh');
      let x = await batches();
      assert.deepEqual([x['Chiến dịch B'].total, x['Chiến dịch C'].total, x['Chiến dịch C'].done], [3, 1, 1]);

      await card('Chiến dịch B').click();
      await until(async () => (await page.locator('.jobs-summary').textContent()).startsWith('Chiến dịch "Chiến dịch B": 2 chờ · 1 xong'), 'campaign B on screen', 15_000);
      await clearWith(page, 'Xoá lịch đã gửi', 'Xoá tất cả lệnh đã gửi (1) của chiến dịch "Chiến dịch B"?', 'Đã xoá 1 lệnh');
      x = await batches();
      assert.deepEqual([x['Chiến dịch B'].total, x['Chiến dịch B'].pending, x['Chiến dịch C'].total], [2, 2, 1]);

      await card('Chiến dịch C').click();
      await until(async () => (await page.locator('.jobs-summary').textContent()).startsWith('Chiến dịch "Chiến dịch C": 0 chờ · 1 xong'), 'campaign C again', 15_000);
      await clearWith(page, 'Xoá tất cả', 'Xoá TẤT CẢ 1 lệnh của chiến dịch "Chiến dịch C"?', 'Đã xoá 1 lệnh');
      x = await batches();
      assert.deepEqual(Object.keys(x), ['Chiến dịch B']);
      // the emptied campaign is gone and the tab shows the account's jobs again
      await until(async () => (await page.locator('.jobs-summary').textContent()).startsWith('2 chờ · 0 xong'), 'all jobs on screen', 15_000);

      // all jobs on screen: the account's jobs, never another account's
      assert.equal(await page.locator('.batch.all.active').count(), 1);
      await clearWith(page, 'Xoá lịch chưa gửi', 'Xoá tất cả lệnh chưa gửi (2)?', 'Đã xoá 2 lệnh');
      assert.deepEqual(await jobsOf(acc.id), []);
      assert.equal((await jobsOf(other.id)).length, 2);
      await until(async () => (await page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá tất cả' }).isDisabled()), 'nothing left to clear', 15_000);
      await shot(page, '90-jobs-cleared');
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('counts describe the whole campaign or account, and the jobs due next are listed', async () => {
    const { host, page, errors } = await startUi(env);
    try {
      const acc = await loggedInAccount(host);
      const start = now() + 600;
      const big = await host.invoke('add_jobs', { accountId: acc.id, targets: people(9952, 'u'), text: 'Tin lớn', runAt: start, gapSecs: 2, batchName: 'Lớn' });
      await host.invoke('add_jobs', { accountId: acc.id, targets: people(75, 'n'), text: 'Tin nhỏ', runAt: start + 2 * DAY, batchName: 'Nhỏ' });
      const first = big.reduce((a, j) => (j.runAt < a.runAt ? j : a));
      await openJobsTab(page, 'Shop Thật');

      // the account: 10,027 jobs, 200 of them listed, and it says so
      const summary = page.locator('.jobs-summary');
      await until(async () => (await summary.textContent()) === '10.027 chờ · 0 xong · 0 lỗi · đang hiện 200 / 10.027 lệnh', `the account's counts (${await summary.textContent()})`, 30_000);
      assert.equal(await page.locator('.batch.all .batch-state').textContent(), '10.027');
      const pane = page.locator('.jobs-split > .jobs:last-child');
      // the job due first is among them (the list is newest first: at its end)
      const firstRow = page.locator(`tr.job-row[data-id="${first.id}"]`);
      await until(async () => {
        await pane.evaluate((p) => (p.scrollTop = p.scrollHeight));
        return (await firstRow.count()) === 1;
      }, 'the row of the job due first', 15_000);

      // the campaign: its own counts, 5,000 of its jobs listed, the first due among them
      await page.locator('.batch', { hasText: 'Lớn' }).click();
      await until(async () => (await summary.textContent()) === 'Chiến dịch "Lớn": 9.952 chờ · 0 xong · 0 lỗi · đang hiện 5.000 / 9.952 lệnh', `the campaign's counts (${await summary.textContent()})`, 30_000);
      assert.match(await page.locator('.batch.active .batch-line').textContent(), /^0\/9952 đã gửi · 9952 chờ · 0%$/);
      await pane.evaluate((p) => (p.scrollTop = 0));
      await shot(page, '91-jobs-long-campaign-top');
      await until(async () => {
        await pane.evaluate((p) => (p.scrollTop = p.scrollHeight));
        return (await firstRow.count()) === 1;
      }, 'the row of the job due first in the campaign', 15_000);
      await shot(page, '91-jobs-long-campaign-first-due');
      // and it can be acted on
      await firstRow.getByRole('button', { name: 'Huỷ', exact: true }).click();
      await until(async () => (await host.invoke('list_jobs', { accountId: acc.id, batchId: first.batchId, limit: 20000 })).find((j) => j.id === first.id).status === 'cancelled', 'the first job cancelled', 15_000);
      await until(async () => (await summary.textContent()).startsWith('Chiến dịch "Lớn": 9.951 chờ'), 'the count after the cancel', 15_000);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });
});

describe('jobs tab with the real core and a page that answers late', { skip }, () => {
  it('a job that waits for its page is shown waiting and every stop takes it; one at its page is kept, and said to be', async () => {
    const { host, page, errors } = await startUi(env, { loops: true });
    // The account's page, played here: lists at once; its status only once
    // `ready` (until then the scheduler's job waits for it); a send never
    // until the test answers it.
    const calls = [];
    let ready = false;
    const readyStatus = { loggedIn: true, host: 'chat.zalo.me', readyState: 'complete', title: 'Zalo' };
    host.onPageCall = (call) => {
      calls.push(call);
      if (call.method === 'contacts' || call.method === 'threads') host.answerPage(call, true, []).catch(() => {});
      if (call.method === 'status' && ready) host.answerPage(call, true, readyStatus).catch(() => {});
    };
    const callsOf = (method) => calls.filter((c) => c.method === method);
    try {
      const acc = await loggedInAccount(host);
      const jobsOf = async (batchId) => host.invoke('list_jobs', { accountId: acc.id, batchId, limit: 100 });
      const add = (n, prefix, batchName) =>
        host.invoke('add_jobs', { accountId: acc.id, targets: people(n, prefix), text: 'Chào {name}', runAt: now() - 5, gapSecs: 2, batchName });
      const [{ batchId: waiting }] = await add(3, 'w', 'Chờ trang');
      // the scheduler takes the first job: running, and waiting for its page
      await until(async () => (await jobsOf(waiting)).some((j) => j.status === 'running' && j.atPage === false), 'a job taken, waiting for its page', 30_000);
      const statusPolls = callsOf('status').length;

      await openJobsTab(page, 'Shop Thật');
      const card = page.locator('.batch', { hasText: 'Chờ trang' });
      await card.click();
      const refresh = () => page.locator('.jobs .toolbar').getByRole('button', { name: 'Làm mới' }).click();
      const row = page.locator('tr.job-row.st-running');
      await until(async () => (await row.count()) === 1, 'the taken job on screen', 30_000);
      assert.equal(await row.locator('td.st').textContent(), 'Chờ trang');
      assert.deepEqual(await row.locator('td:last-child button').allTextContents(), ['Huỷ']);
      assert.equal(await card.locator('.batch-state').textContent(), 'Chờ · đang chờ trang sẵn sàng');
      assert.equal(await card.getByRole('button', { name: 'Xoá' }).isDisabled(), false);
      await shot(page, '95-real-core-jobs-waiting-for-page');

      // every dialog counts the waiting job among those taken, and keeps nothing
      const ask = async (open, question, answer) => {
        await open();
        await page.locator('.modal-msg').waitFor({ timeout: 15_000 });
        assert.equal(await page.locator('.modal-msg').textContent(), question);
        await page.locator('.modal-actions').getByRole('button', { name: answer, exact: true }).click();
        await page.locator('.modal').waitFor({ state: 'detached', timeout: 15_000 });
      };
      await ask(() => page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá tất cả' }).click(), 'Xoá TẤT CẢ 3 lệnh của chiến dịch "Chờ trang"?', 'Huỷ');
      await ask(() => page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá lịch chưa gửi' }).click(), 'Xoá tất cả lệnh chưa gửi (3) của chiến dịch "Chờ trang"?', 'Huỷ');
      await page.locator('.jobs th.chk input').check();
      await ask(() => page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá đã chọn (3)' }).click(), 'Xoá 3 lệnh đã chọn?', 'Huỷ');
      await page.locator('.jobs th.chk input').uncheck();
      assert.equal((await jobsOf(waiting)).length, 3, 'no answer took anything');
      await ask(() => card.getByRole('button', { name: 'Huỷ 3 chờ' }).click(), 'Huỷ 3 lệnh chưa gửi của chiến dịch "Chờ trang"?', 'Huỷ 3 lệnh');
      await page.locator('#toast', { hasText: 'Đã huỷ 3 lệnh' }).waitFor({ timeout: 15_000 });
      assert.deepEqual((await jobsOf(waiting)).map((j) => j.status), ['cancelled', 'cancelled', 'cancelled']);
      // the page answers late: the cancelled job is not sent
      ready = true;
      for (const c of callsOf('status').slice(statusPolls)) await host.answerPage(c, true, readyStatus).catch(() => {});

      // a job at its page: the page was asked to send it and has not answered
      const [{ batchId: sending }] = await add(2, 's', 'Tại trang');
      await until(() => callsOf('sendMessage').length === 1, 'the page asked to send', 60_000);
      assert.deepEqual((await jobsOf(waiting)).map((j) => j.status), ['cancelled', 'cancelled', 'cancelled'], 'the waiting job was never sent');
      await until(async () => (await jobsOf(sending)).some((j) => j.atPage === true), 'the job at its page', 30_000);
      const atPageCard = page.locator('.batch', { hasText: 'Tại trang' });
      await atPageCard.waitFor({ timeout: 15_000 });
      await atPageCard.click();
      await until(async () => {
        await refresh();
        return (await row.count()) === 1 && (await row.locator('td.st').textContent()) === 'Đang gửi';
      }, 'the job at its page shown as being sent', 30_000);
      assert.deepEqual(await row.locator('td:last-child button').allTextContents(), []);
      assert.equal(await atPageCard.locator('.batch-state').textContent(), 'Đang gửi');
      await shot(page, '96-real-core-jobs-at-page');
      await ask(
        () => page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá tất cả' }).click(),
        'Xoá TẤT CẢ 1 lệnh của chiến dịch "Tại trang"? (1 lệnh đang gửi sẽ được giữ lại.)',
        'Xoá tất cả',
      );
      await page.locator('#toast', { hasText: 'Đã xoá 1 lệnh' }).waitFor({ timeout: 15_000 });
      assert.deepEqual((await jobsOf(sending)).map((j) => [j.status, j.atPage]), [['running', true]]);
      // nothing is left that a delete would take
      await until(async () => page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá tất cả' }).isDisabled(), 'nothing left to delete', 15_000);
      assert.equal(await atPageCard.getByRole('button', { name: 'Xoá' }).isDisabled(), true);

      // the page answers the send at last
      await host.answerPage(callsOf('sendMessage')[0], true, { ok: true, verified: true });
      await until(async () => (await jobsOf(sending)).every((j) => j.status === 'done'), 'the job sent', 30_000);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });
});

describe('jobs tab keyboard with the real core', { skip }, () => {
  it('a campaign of thousands of jobs is one tab stop: arrows, Space, Enter, Home and End; the active row\'s buttons by Tab; the keyboard stays on the list', async () => {
    const { host, page, errors } = await startUi(env);
    try {
      const acc = await loggedInAccount(host);
      const N = 3000;
      const [{ batchId }] = await host.invoke('add_jobs', { accountId: acc.id, targets: people(N, 'k'), text: 'Chào {name}', runAt: now() + DAY, gapSecs: 2, batchName: 'Bàn phím' });
      // the campaign's jobs in the order the tab lists them
      const jobs = () => host.invoke('list_jobs', { accountId: acc.id, batchId, limit: 5000 });
      await openJobsTab(page, 'Shop Thật');
      await page.locator('.batch', { hasText: 'Bàn phím' }).click();
      const summary = page.locator('.jobs-summary');
      await until(async () => (await summary.textContent()) === 'Chiến dịch "Bàn phím": 3.000 chờ · 0 xong · 0 lỗi', `the campaign on screen (${await summary.textContent()})`, 30_000);
      const pane = page.locator('.jobs-split > .jobs:last-child');
      const body = pane.locator('tbody');
      await body.locator('tr.job-row').first().waitFor({ timeout: 15_000 });
      const state = () =>
        page.evaluate(() => {
          const pane = document.querySelector('.jobs-split > .jobs:last-child');
          const b = pane.querySelector('tbody');
          const a = document.activeElement;
          const act = b.querySelector('tr.act');
          const box = pane.getBoundingClientRect();
          const r = act?.getBoundingClientRect();
          return {
            focus: a === b ? 'list' : a?.closest('tbody') === b ? `button ${a.textContent}` : `${a?.tagName} ${a?.textContent?.slice(0, 30)}`,
            active: act?.dataset.id ?? null,
            inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
            descendant: b.getAttribute('aria-activedescendant'),
            stops: [...b.querySelectorAll('button, input')].filter((c) => c.tabIndex >= 0).map((c) => c.textContent),
            drawn: b.querySelectorAll('tr.job-row').length,
            first: b.querySelector('tr.job-row').dataset.id,
            detail: b.querySelector('tr.job-detail')?.textContent ?? null,
          };
        });
      const ids = (await jobs()).map((j) => j.id);
      const status = async (id) => (await jobs()).find((j) => j.id === id).status;
      let s = await state();
      assert.ok(s.drawn < 200, `only the rows near the view are drawn (${s.drawn})`);
      assert.deepEqual(s.stops, [], 'no row control is a tab stop of its own');

      // from the select-all box, Tab reaches the list itself
      await pane.locator('thead input').focus();
      await page.keyboard.press('Tab');
      s = await state();
      assert.equal(s.focus, 'list');
      // reaching the list by Tab leaves the toolbar and the column heads in view
      const seen = (sel) =>
        pane.evaluate((p, sel) => p.querySelector(sel).getBoundingClientRect().top >= p.getBoundingClientRect().top - 1, sel);
      assert.deepEqual([await seen('.toolbar'), await seen('thead')], [true, true], 'the toolbar and the column heads in view');
      const top = s.first;
      // the arrows start at the first row in view; Space ticks, Enter opens and closes
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const scrolled = await pane.evaluate((p) => p.scrollTop);
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      await until(async () => (await state()).detail !== null, 'the detail of the active row');
      s = await state();
      const second = s.active;
      assert.notEqual(second, top);
      assert.deepEqual([s.focus, s.inView, s.descendant], ['list', true, `row-${second}`]);
      assert.match(s.detail, /^Người nhận: K \d+ \(k\d+\) · Chiến dịch: Bàn phím/);
      assert.match(await summary.textContent(), / · đã chọn 1$/);
      assert.equal(await pane.evaluate((p) => p.scrollTop), scrolled, 'Space ticks, it does not scroll');
      await shot(page, '93-real-core-jobs-keyboard-detail');
      await page.keyboard.press('Enter');
      await until(async () => (await state()).detail === null, 'the detail closed');

      // End: the last row, drawn and in view; Tab goes to its buttons; "Huỷ"
      // by the keyboard cancels it, and the keyboard comes back to the list
      await page.keyboard.press('End');
      const lastId = ids.at(-1);
      await until(async () => (await state()).active === lastId, 'the last row drawn and active', 15_000);
      s = await state();
      assert.deepEqual([s.focus, s.inView, s.stops], ['list', true, ['Chạy ngay', 'Huỷ']]);
      await page.keyboard.press('Tab');
      assert.equal((await state()).focus, 'button Chạy ngay');
      await page.keyboard.press('Tab');
      assert.equal((await state()).focus, 'button Huỷ');
      await shot(page, '94-real-core-jobs-keyboard-end');
      await page.keyboard.press('Enter');
      await until(async () => (await status(lastId)) === 'cancelled', 'the last job cancelled', 15_000);
      await until(async () => (await state()).stops.join() === 'Xoá', 'the cancelled row drawn again', 15_000);
      s = await state();
      assert.deepEqual([s.focus, s.active, s.descendant], ['list', lastId, `row-${lastId}`]);

      // its "Xoá" takes the keyboard, then the wheel scrolls back to the top:
      // the row leaves the page, the list keeps the keyboard and the active row
      await page.keyboard.press('Tab');
      assert.equal((await state()).focus, 'button Xoá');
      await body.hover();
      for (let i = 0; i < 60 && (await pane.evaluate((p) => p.scrollTop)) > 0; i++) await page.mouse.wheel(0, -4000);
      await until(async () => (await page.locator(`tr[data-id="${lastId}"]`).count()) === 0, 'the last row taken out of the page', 15_000);
      s = await state();
      assert.deepEqual([s.focus, s.active, s.descendant], ['list', null, null]);
      await page.keyboard.press('ArrowUp');
      await until(async () => (await state()).active === ids.at(-2), 'the row before the last drawn and active', 15_000);
      assert.equal((await state()).inView, true);
      await page.keyboard.press('Space');
      assert.match(await summary.textContent(), / · đã chọn 2$/);

      // Home: back to the first row; Tab goes to its first button
      await page.keyboard.press('Home');
      await until(async () => (await state()).active === top, 'the first row active', 15_000);
      await page.keyboard.press('Tab');
      assert.equal((await state()).focus, 'button Chạy ngay');
      // reached by Tab in the middle of the list, it stays where it was scrolled to
      await body.hover();
      await page.mouse.wheel(0, 20_000);
      await until(async () => (await pane.evaluate((p) => p.scrollTop)) > 10_000, 'the list scrolled to its middle');
      const mid = await pane.evaluate((p) => p.scrollTop);
      await pane.locator('thead input').evaluate((c) => c.focus({ preventScroll: true }));
      await page.keyboard.press('Tab');
      assert.equal((await state()).focus, 'list');
      assert.equal(await pane.evaluate((p) => p.scrollTop), mid, 'Tab into the list does not scroll it');
      assert.equal(await status(second), 'pending', 'Space and Enter sent nothing');
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });
});

describe('jobs tab in a narrow and a wide window', () => {
  const REASON = 'Không tìm thấy cuộc trò chuyện với người nhận này (có thể đã bị chặn hoặc đã đổi số)';
  for (const viewport of [{ width: 1024, height: 700 }, { width: 1440, height: 900 }]) {
    it(`at ${viewport.width}×${viewport.height} every status and result is read without scrolling sideways`, async () => {
      let emit = () => {};
      const T = now();
      const core = new FakeCore({ emit: (e, p) => emit(e, p), now: () => T });
      const a = core.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
      const long = 'Chào {name}, shop vừa về hàng mới: áo khoác, váy liền, giày thể thao và túi xách, giảm 20% đến hết tuần này nhé!';
      core.addBatch(a.id, 'Khuyến mãi cuối tuần tháng mười', ['done', 'failed', 'pending', 'cancelled', 'running', 'pending'], { text: long });
      Object.assign(core.jobs[1], { error: `Error: ${REASON}\n    at sendMessage (zalo_bridge.js:1:2)`, attempts: 2 });
      Object.assign(core.jobs[5], { error: 'Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)' });
      const ui = await openUi(env.browser.context, env.server.url, core);
      emit = ui.emit;
      const { page, errors } = ui;
      await page.setViewportSize(viewport);
      await page.locator('.acct-item.active').waitFor();
      await page.locator('.tabs .tab', { hasText: 'Lịch gửi' }).click();
      await page.locator('tr.job-row').first().waitFor();
      await shot(page, `92-jobs-failed-${viewport.width}`);

      const seen = await page.evaluate(() => {
        const pane = document.querySelector('.jobs-split > .jobs:last-child');
        const box = pane.getBoundingClientRect();
        const cut = (el) => {
          const r = el.getBoundingClientRect();
          return el.scrollWidth > el.clientWidth + 1 || r.left < box.left - 1 || r.right > Math.min(box.right, innerWidth) + 1;
        };
        return {
          sideways: pane.scrollWidth - pane.clientWidth,
          statuses: [...document.querySelectorAll('tr.job-row > td:nth-child(5)')].map((td) => [td.textContent, cut(td)]),
          results: [...document.querySelectorAll('tr.job-res > td:last-child')].map((td) => [td.textContent, cut(td)]),
        };
      });
      assert.ok(seen.sideways <= 1, `the pane scrolls ${seen.sideways} px sideways`);
      // the running job still waits for its page
      assert.deepEqual(seen.statuses, ['Chờ gửi', 'Chờ trang', 'Đã huỷ', 'Chờ gửi', 'Lỗi', 'Đã gửi'].map((s) => [s, false]));
      assert.deepEqual(seen.results, [
        ['Đang chờ trang sẵn sàng: trang Zalo đang ở màn hình đăng nhập, cần đăng nhập lại (mở tab Zalo)', false],
        [`Lỗi sau 2 lần thử: ${REASON}`, false],
      ]);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
