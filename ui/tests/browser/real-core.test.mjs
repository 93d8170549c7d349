// Scenarios against the real core: the test transport forwards every command
// to quorvane-testhost (one JSON object per line each way) and hands its
// events to the page. Skipped only when the test host has not been built.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { shot, until, withBrowser } from './harness.mjs';
import { loggedInAccount, skip, startUi } from './test-host.mjs';

describe('web UI with the real core (quorvane-testhost)', { skip }, () => {
  const env = withBrowser(before, after);

  const start = () => startUi(env);

  it('adds an account and sees it in the list', async () => {
    const { host, page, errors } = await start();
    try {
      await page.getByText('Thêm tài khoản Zalo & đăng nhập').waitFor({ timeout: 15_000 });
      await page.getByPlaceholder('Tên gợi nhớ (vd: Shop A, Cá nhân)…').fill('Shop Thật');
      await page.getByText('Thêm tài khoản Zalo & đăng nhập').click();
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      assert.equal(await page.locator('.topbar .acct-title').textContent(), 'Shop Thật');
      const rows = await host.invoke('list_accounts', {});
      assert.deepEqual(rows.map((r) => [r.name, r.kind, r.status]), [['Shop Thật', 'zalo', 'new']]);
      // the sidebar flow: the account gets the name the core gives it
      await page.getByText('+ Thêm tài khoản Facebook').click();
      await page.locator('.modal input').fill('  FB Shop  ');
      await page.locator('.modal').getByText('Thêm').click();
      await until(async () => (await page.locator('.acct-item').count()) === 2, 'two accounts', 15_000);
      await page.locator('.tabs').getByText('Facebook').waitFor();
      await shot(page, '20-real-core-accounts');
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('opens the application settings and saves them', async () => {
    const { host, page } = await start();
    try {
      await host.invoke('add_account', { name: 'Shop A', kind: 'zalo' });
      await page.locator('.acct-item').first().waitFor({ timeout: 15_000 });
      await page.getByText('Cài đặt ứng dụng').click();
      await page.locator('.toggle').first().waitFor({ timeout: 15_000 });
      const before = await host.invoke('app_settings', {});
      const label = 'Đóng cửa sổ thì thu xuống khay hệ thống, lịch gửi vẫn chạy; Thoát hẳn bằng menu ở khay';
      await page.getByText(label).click();
      await until(async () => (await host.invoke('app_settings', {})).closeToTray === !before.closeToTray, 'the saved setting', 15_000);
      const afterSave = await host.invoke('app_settings', {});
      assert.equal(afterSave.notifications, before.notifications);
      assert.equal(afterSave.preventSleep, before.preventSleep);
      assert.equal(await page.locator('.toast').count(), 0, 'no error toast');
      await shot(page, '21-real-core-app-settings');
    } finally {
      await host.stop();
    }
  });

  it('a send composed in the UI creates the batch and jobs that the jobs tab lists', async () => {
    const { host, page, errors } = await start();
    try {
      const acc = await loggedInAccount(host);
      const csv = join(host.dataDir, 'sdt.csv');
      writeFileSync(csv, 'Số điện thoại,Tên\n0901234567,Dũng\n0907654321,Hà\n0901234567,Dũng lặp\nabc,x\n');
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      await until(async () => (await page.locator('.tabs .tab', { hasText: 'Danh bạ' }).getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
      await page.locator('.tabs .tab', { hasText: 'Danh bạ' }).click();
      host.dialogAnswers.push(csv);
      await page.getByText('📱 Thêm người nhận theo số điện thoại từ CSV…').click();
      await page.locator('#toast', { hasText: 'Đã thêm 2 số điện thoại từ file' }).waitFor({ timeout: 15_000 });
      await page.getByText('✉ Gửi tin cho 2 người').click();
      await page.locator('.send-tab textarea').fill('Chào {name}, shop có hàng mới');
      await page.getByLabel('Tên chiến dịch (để trống = tự đặt theo nội dung)').fill('Thử thật');
      await page.getByRole('button', { name: 'Gửi ngay' }).click();
      await page.locator('#toast', { hasText: 'Đã tạo 2 lệnh gửi. Theo dõi ở tab Lịch gửi.' }).waitFor({ timeout: 15_000 });
      const batches = await host.invoke('list_batches', { accountId: acc.id, limit: 100 });
      assert.deepEqual(batches.map((b) => [b.name, b.total, b.pending]), [['Thử thật', 2, 2]]);
      const jobs = await host.invoke('list_jobs', { accountId: acc.id, batchId: null, limit: 200 });
      assert.deepEqual(jobs.map((j) => [j.targetId, j.phone]).sort(), [['p:0901234567', '0901234567'], ['p:0907654321', '0907654321']]);
      // the jobs tab shows what the core listed
      await page.locator('.batch', { hasText: 'Thử thật' }).waitFor({ timeout: 15_000 });
      await until(async () => (await page.locator('.job-row').count()) === 2, 'two job rows', 15_000);
      const names = await page.locator('.job-row td:nth-child(3)').allTextContents();
      assert.deepEqual(names.map((n) => n.replace(/📱.*/, '').trim()).sort(), ['Dũng', 'Hà']);
      assert.match(await page.locator('.batch-line').textContent(), /^0\/2 đã gửi · 2 chờ · 0%$/);
      await shot(page, '22-real-core-jobs');
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('queues friend requests from a phone file, saves the campaign settings and deletes the rows', async () => {
    const { host, page, errors } = await start();
    try {
      const acc = await loggedInAccount(host);
      const csv = join(host.dataDir, 'kb.csv');
      writeFileSync(csv, 'Số điện thoại,Tên\n0901234567,Dũng\n0907654321,Hà\n');
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      await until(async () => (await page.locator('.tabs .tab', { hasText: 'Kết bạn' }).getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
      await page.locator('.tabs .tab', { hasText: 'Kết bạn' }).click();
      await page.getByText('Chưa có ai. Nhập file thành viên ở cột bên phải để bắt đầu.').waitFor({ timeout: 15_000 });
      host.dialogAnswers.push(csv);
      await page.getByText('📱 Nhập CSV số điện thoại…').click();
      await page.locator('#toast', { hasText: 'Thêm 2 số điện thoại vào hàng chờ' }).waitFor({ timeout: 15_000 });
      await until(async () => (await page.locator('.friends-table tbody tr').count()) === 2, 'two rows', 15_000);
      assert.deepEqual((await page.locator('.friends-table tbody tr > td:first-child > small').allTextContents()).sort(), ['📱 0901234567', '📱 0907654321']);
      assert.equal(await page.locator('.list-count').textContent(), 'Đang có 2 người trong danh sách: 0 từ 0 nhóm, 2 theo số điện thoại.');

      // the core keeps the gap within its limit and the form shows what it kept
      await page.getByLabel('Giãn cách (giây)').fill('5000');
      await page.getByLabel('Giãn cách (giây)').blur();
      await page.getByRole('button', { name: 'Lưu cài đặt' }).click();
      await page.locator('#toast', { hasText: 'Đã lưu, tự động gửi đang tắt.' }).waitFor({ timeout: 15_000 });
      await until(async () => (await page.getByLabel('Giãn cách (giây)').inputValue()) === '3600', 'the limited gap', 15_000);
      assert.equal((await host.invoke('friend_settings', { accountId: acc.id })).gapSecs, 3600);
      await shot(page, '23-real-core-friends');

      await page.getByRole('button', { name: 'Xoá tất cả' }).click();
      await page.locator('#toast', { hasText: 'Đã xoá 2 dòng khỏi danh sách' }).waitFor({ timeout: 15_000 });
      await page.getByText('Chưa có ai. Nhập file thành viên ở cột bên phải để bắt đầu.').waitFor({ timeout: 15_000 });
      assert.deepEqual(await host.invoke('friend_list', { accountId: acc.id }), []);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('a cap too large for the command is refused in Vietnamese before the call, and the form keeps it', async () => {
    const { host, page, errors } = await start();
    try {
      const acc = await loggedInAccount(host);
      const before = await host.invoke('account_settings', { accountId: acc.id });
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      await page.locator('.tabs .tab', { hasText: 'Cài đặt' }).click();
      await page.locator('.settings-seg button', { hasText: 'Giờ gửi an toàn' }).click();
      const label = 'Tối đa số tin gửi theo số điện thoại mỗi ngày (0 = không giới hạn)';
      await page.getByLabel(label).fill('100000000000000000000');
      await page.getByRole('button', { name: 'Lưu', exact: true }).click();
      await page.locator('#toast').waitFor({ timeout: 15_000 });
      assert.equal(await page.locator('#toast').textContent(), `"${label}" cần là số nguyên từ 0 đến 9.007.199.254.740.991`);
      assert.equal(await page.getByLabel(label).inputValue(), '100000000000000000000');
      assert.deepEqual(await host.invoke('account_settings', { accountId: acc.id }), before);
      // a cap it can take is saved as typed
      await page.getByLabel(label).fill('15');
      await page.getByRole('button', { name: 'Lưu', exact: true }).click();
      await page.getByText('Đã lưu', { exact: true }).waitFor({ timeout: 15_000 });
      assert.equal((await host.invoke('account_settings', { accountId: acc.id })).phoneDailyCap, 15);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('every support link of the sidebar lies within the open-URL scope of the core', async () => {
    const { host, page, errors } = await start();
    try {
      await host.invoke('add_account', { name: 'Shop A', kind: 'zalo' });
      const links = page.locator('.side-link');
      await links.first().waitFor({ timeout: 15_000 });
      const n = await links.count();
      assert.equal(n, 4);
      for (let i = 0; i < n; i++) {
        await links.nth(i).click();
        await until(async () => host.opened.length === i + 1 || (await page.locator('#toast').count()) > 0, `link ${i + 1} opened`, 15_000);
        assert.equal(await page.locator('#toast').count(), 0, `no refusal for link ${i + 1}: ${await page.locator('#toast').allTextContents()}`);
      }
      const titles = await links.evaluateAll((els) => els.map((e) => e.querySelector('.grow').textContent));
      assert.deepEqual(titles, ['Trang chủ', 'Nhóm Zalo', 'Fanpage', 'Nhóm Facebook']);
      assert.equal(host.opened.length, 4);
      // the check is the real one: an address outside the scope is refused
      await assert.rejects(host.native('open_url', { url: 'https://example.com/' }), /^Not allowed to open url https:\/\/example.com\/$/);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('auto-reply tab: switch on, add a rule, see it listed, turn it off, delete it, clear an override', async () => {
    const { host, page, errors } = await start();
    try {
      const acc = await loggedInAccount(host);
      const settingsBefore = await host.invoke('account_settings', { accountId: acc.id });
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      const tab = page.locator('.tabs .tab', { hasText: 'Trả lời tự động' });
      await until(async () => (await tab.getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
      await tab.click();
      await page.locator('.reply-tab').waitFor({ timeout: 15_000 });
      // the built-in rules the core seeded for the account
      const seeded = await host.invoke('list_auto_replies', { accountId: acc.id });
      await until(async () => (await page.locator('.tpl-list > .rule').count()) === seeded.length, 'the seeded rules', 15_000);
      await shot(page, '24-real-core-autoreply-open');

      // the switch: the sample rules still hold blanks to fill, so it asks
      // first, naming them; then it saves the whole record with only
      // autoReplyEnabled changed
      await page.locator('.reply-tab .toggle').click();
      const question = await page.locator('.modal-msg').textContent();
      assert.equal(
        question,
        'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n' +
          '• "địa chỉ": [điền địa chỉ]\n• "chuyển khoản": [điền STK], [tên ngân hàng]\nVẫn bật trả lời tự động?',
      );
      await page.locator('.modal').getByRole('button', { name: 'Chưa bật' }).click();
      assert.equal(await page.locator('.reply-tab .toggle').textContent(), 'Đang tắt');
      assert.equal((await host.invoke('account_settings', { accountId: acc.id })).autoReplyEnabled, false);
      await page.locator('.reply-tab .toggle').click();
      await shot(page, '24-real-core-autoreply-blanks');
      await page.locator('.modal').getByRole('button', { name: 'Vẫn bật' }).click();
      await until(async () => (await host.invoke('account_settings', { accountId: acc.id })).autoReplyEnabled === true, 'the switch saved', 15_000);
      assert.deepEqual(await host.invoke('account_settings', { accountId: acc.id }), { ...settingsBefore, autoReplyEnabled: true });
      assert.equal(await page.locator('.reply-tab .toggle').textContent(), 'Đang bật');

      // a new rule
      await page.getByRole('button', { name: '+ Thêm luật' }).click();
      await page.getByLabel('Từ khoá (mỗi dòng hoặc cách nhau bằng dấu phẩy; không phân biệt hoa thường)').fill('size, bảng size\nsz');
      await page.getByLabel('Cách so khớp').selectOption('starts');
      await page.getByLabel('Áp dụng cho').selectOption('friend');
      await page.getByLabel('Nội dung trả lời').fill('Dạ {name}, bảng size shop gửi ạ');
      await page.getByLabel('Không trả lời lại cùng một người trong (phút, 0 = lần nào cũng trả lời)').fill('1.5');
      await page.getByRole('button', { name: 'Lưu luật' }).click();
      const line = page.locator('.tpl-list > .rule', { hasText: 'size · bảng size · sz' });
      await line.waitFor({ timeout: 15_000 });
      assert.equal(await line.locator('small').textContent(), ' · Bắt đầu bằng · Chỉ bạn bè · nghỉ 2 phút/người');
      const rules = await host.invoke('list_auto_replies', { accountId: acc.id });
      const mine = rules.find((r) => r.keywords === 'size, bảng size\nsz');
      assert.ok(mine, JSON.stringify(rules));
      assert.deepEqual([mine.matchMode, mine.scope, mine.reply, mine.cooldownSecs, mine.enabled], ['starts', 'friend', 'Dạ {name}, bảng size shop gửi ạ', 90, true]);
      await shot(page, '25-real-core-autoreply-rule');

      // turn it off
      await line.getByRole('button', { name: 'Tắt' }).click();
      await page.locator(`.tpl-list > .rule.off[data-id="${mine.id}"]`).waitFor({ timeout: 15_000 });
      assert.match(await line.locator('small').textContent(), / · đang tắt$/);
      assert.equal((await host.invoke('list_auto_replies', { accountId: acc.id })).find((r) => r.id === mine.id).enabled, false);

      // an override set from the conversation bar inside the page, then cleared here
      await host.invokeAs(
        'bridge_event',
        { kind: 'autoreply-set', payload: { id: 'u-777', name: 'Chị Hoa', mode: 'off', source: '', refId: '' } },
        `zalo-${acc.id}`,
        'https://chat.zalo.me/',
      );
      const override = page.locator('.override', { hasText: 'Chị Hoa' });
      await override.waitFor({ timeout: 15_000 });
      assert.equal(await override.textContent(), 'Chị HoaTắtBỏ');
      await shot(page, '26-real-core-autoreply-override');
      await override.getByRole('button', { name: 'Bỏ' }).click();
      await until(async () => (await page.locator('.override').count()) === 0, 'the override gone', 15_000);
      assert.deepEqual(await host.invoke('list_thread_autoreply', { accountId: acc.id }), []);

      // delete the rule after the confirm
      await line.getByRole('button', { name: 'Xoá' }).click();
      assert.equal(await page.locator('.modal-msg').textContent(), 'Xoá luật "size"?');
      await page.locator('.modal').getByRole('button', { name: 'Xoá' }).click();
      await until(async () => (await page.locator(`.tpl-list > .rule[data-id="${mine.id}"]`).count()) === 0, 'the rule gone', 15_000);
      assert.equal((await host.invoke('list_auto_replies', { accountId: acc.id })).some((r) => r.id === mine.id), false);
      await shot(page, '27-real-core-autoreply-done');
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });
  it('a contact list of thousands is one tab stop: arrows, Space, Home and End, and the active row keeps the keyboard while scrolled away', async () => {
    const { host, page, errors } = await start();
    const N = 3000;
    const name = (i) => `Khách ${String(i).padStart(4, '0')}`;
    const id = (i) => String(2_000_000_000 + i);
    host.onPageCall = (call) => {
      const answer = {
        contacts: () => Array.from({ length: N }, (_, i) => ({ id: id(i), kind: 'friend', name: name(i), hidden: false })),
        threads: () => [],
        status: () => ({ loggedIn: true, host: 'chat.zalo.me', readyState: 'complete', title: 'Zalo' }),
      }[call.method];
      if (answer) host.answerPage(call, true, answer()).catch(() => {});
    };
    try {
      const acc = await loggedInAccount(host);
      // the first sync after the login brings the contacts in
      await until(async () => (await host.invoke('list_contacts', { accountId: acc.id })).length === N, 'the synced contacts', 30_000);
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      const tab = page.locator('.tabs .tab', { hasText: 'Danh bạ' });
      await until(async () => (await tab.getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
      await tab.click();
      const list = page.locator('.contacts-tab .list ul');
      await list.locator(`li[data-id="${id(0)}"]`).waitFor({ timeout: 15_000 });
      const drawn = () => list.locator('li[data-id]').count();
      assert.ok((await drawn()) < 200, `only the rows near the view are drawn (${await drawn()})`);
      const state = () =>
        page.evaluate(() => {
          const ul = document.querySelector('.contacts-tab .list ul');
          const act = ul.querySelector('li.act');
          const box = ul.getBoundingClientRect();
          const r = act?.getBoundingClientRect();
          return {
            focus: document.activeElement === ul ? 'list' : `${document.activeElement?.tagName} ${document.activeElement?.textContent?.slice(0, 30)}`,
            active: act?.dataset.id ?? null,
            inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
            descendant: ul.getAttribute('aria-activedescendant'),
            ticked: [...ul.querySelectorAll('li.sel')].map((li) => li.dataset.id),
            summary: document.querySelector('.contacts-tab .summary').textContent,
            stops: ul.querySelectorAll('[tabindex]:not([tabindex="-1"]), button, input:not([tabindex="-1"])').length,
          };
        });

      // Tab from the last button above the list reaches the list itself, not a row
      await page.getByRole('button', { name: `Chọn ${N} đang hiện` }).focus();
      await page.keyboard.press('Tab');
      let s = await state();
      assert.equal(s.focus, 'list');
      assert.equal(s.stops, 0, 'no row is a tab stop of its own');

      // the arrows start at the first row in view; Space ticks the active row
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Space');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Space');
      s = await state();
      assert.deepEqual([s.active, s.inView, s.descendant, s.ticked], [id(2), true, `row-${id(2)}`, [id(0), id(2)]]);
      assert.match(s.summary, / · đã chọn 2 người/);
      assert.equal(await list.evaluate((u) => u.scrollTop), 0, 'Space ticks, it does not scroll');
      await shot(page, '30-real-core-contacts-keyboard-top');

      // End: the last row, drawn and in view; Space ticks it
      await page.keyboard.press('End');
      await until(async () => (await state()).active === id(N - 1), 'the last row drawn and active');
      await page.keyboard.press('Space');
      s = await state();
      assert.deepEqual([s.focus, s.inView], ['list', true]);
      assert.match(s.summary, / · đã chọn 3 người/);
      await shot(page, '31-real-core-contacts-keyboard-end');

      // scrolled back to the top with the wheel, the active row is no longer
      // drawn: the keyboard stays on the list, and the arrows go on from it
      await list.hover();
      for (let i = 0; i < 40 && (await list.evaluate((u) => u.scrollTop)) > 0; i++) await page.mouse.wheel(0, -4000);
      await until(async () => (await list.locator(`li[data-id="${id(N - 1)}"]`).count()) === 0, 'the last row taken out of the page');
      s = await state();
      assert.deepEqual([s.focus, s.active, s.descendant], ['list', null, null]);
      await page.keyboard.press('ArrowUp');
      await until(async () => (await state()).active === id(N - 2), 'the row before the last drawn and active');
      assert.equal((await state()).inView, true);
      await page.keyboard.press('Space');
      assert.match((await state()).summary, / · đã chọn 4 người/);

      // Home goes back to the first row; Tab leaves the list for the right pane at once
      await page.keyboard.press('Home');
      await until(async () => (await state()).active === id(0), 'the first row active');
      assert.equal(await list.evaluate((u) => u.scrollTop), 0);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.closest('.compose') !== null), true);
      await shot(page, '32-real-core-contacts-keyboard-home');
      assert.deepEqual((await state()).ticked, [id(0), id(2)]);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });

  it('"Huỷ" ends an export wherever it waits, and the dialog closes with the cancel text', async () => {
    const { host, page, errors } = await start();
    // The account's page, played here: a method with an entry in `answers`
    // gets that answer; any other call is never answered.
    const calls = [];
    const answers = {
      contacts: () => [
        { id: '2000000001', kind: 'friend', name: 'Khách An', hidden: false },
        { id: 'g3000000001', kind: 'group', name: 'Nhóm Sỉ', hidden: false },
      ],
      threads: () => [],
      status: () => ({ loggedIn: true, host: 'chat.zalo.me', readyState: 'complete', title: 'Zalo' }),
    };
    host.onPageCall = (call) => {
      calls.push(call);
      const answer = answers[call.method];
      if (answer) host.answerPage(call, true, answer(call)).catch(() => {});
    };
    const callsOf = (method) => calls.filter((c) => c.method === method);
    const outDir = join(host.dataDir, 'xuat');
    mkdirSync(outDir);
    try {
      const acc = await loggedInAccount(host);
      // the first sync after the login brings the contacts in
      await until(async () => (await host.invoke('list_contacts', { accountId: acc.id })).length === 2, 'the synced contacts', 20_000);
      await page.locator('.acct-item', { hasText: 'Shop Thật' }).waitFor({ timeout: 15_000 });
      const tab = page.locator('.tabs .tab', { hasText: 'Danh bạ' });
      await until(async () => (await tab.getAttribute('disabled')) === null, 'the unlocked tabs', 15_000);
      await tab.click();
      await page.locator('.contacts-tab li[data-id="2000000001"]').click();
      await page.locator('.contacts-tab li[data-id="g3000000001"]').click();
      await page.getByRole('button', { name: /^Đã chọn/ }).click();

      // One run of a dialog, cancelled once `waiting()` holds: the run ends
      // with the cancel text listed and the summary toast, and nothing is
      // left in the folder. Without the cancel it would wait for good; the
      // deadline is generous for a busy machine.
      const cancelRun = async (what, start, waiting, cancelText, summary) => {
        await start();
        await until(waiting, `the export to wait (${what})`, 15_000);
        await shot(page, `28-real-core-export-waiting-${what}`);
        // the summary of an earlier run is gone from the toast
        await until(async () => (await page.locator('#toast').count()) === 0, 'no toast', 30_000);
        const t0 = Date.now();
        await page.getByRole('button', { name: 'Huỷ', exact: true }).click();
        await page.locator('#toast', { hasText: summary }).waitFor({ timeout: 30_000 });
        assert.ok(Date.now() - t0 < 30_000, `${what}: ended after ${Date.now() - t0} ms`);
        assert.equal(await page.locator('.export-frame .notice.err').textContent(), cancelText);
        assert.equal(await page.getByRole('button', { name: 'Huỷ', exact: true }).count(), 0);
        assert.equal(await page.locator('.export-frame .export-progress').count(), 0);
        assert.deepEqual(readdirSync(outDir), [], `${what}: nothing on disk`);
        await shot(page, `29-real-core-export-cancelled-${what}`);
      };

      // the conversation export
      await page.getByRole('button', { name: '📤 Xuất hội thoại…' }).click();
      host.dialogAnswers.push(outDir);
      await page.getByRole('button', { name: 'Chọn…' }).click();
      await until(async () => (await page.locator('.export-frame input[type=text]').inputValue()) === outDir, 'the folder', 30_000);
      const startConversation = () => page.getByRole('button', { name: 'Xuất 2 hội thoại' }).click();
      const conversationCancelled = 'Khách An: Đã huỷ xuất hội thoại';

      // 1. behind another automation that holds the page (a conversation-list
      // read the page never answers)
      delete answers.threads;
      const reads = callsOf('threads').length;
      const holder = host.invoke('refresh_threads', { accountId: acc.id }).catch((e) => e);
      await until(() => callsOf('threads').length === reads + 1, 'the list read to hold the page', 15_000);
      await cancelRun('gate', startConversation,
        async () => (await page.locator('.export-progress', { hasText: 'Cửa sổ Zalo đang bận' }).count()) === 1,
        conversationCancelled, 'Đã dừng sau 0 hội thoại');
      assert.equal(callsOf('exportConversation').length, 0, 'the page was asked nothing');
      await host.answerPage(callsOf('threads')[reads], true, []);
      await holder;
      answers.threads = () => [];

      // 2. a page that never becomes ready
      delete answers.status;
      const polls = callsOf('status').length;
      await cancelRun('ready', startConversation, () => callsOf('status').length > polls + 1, conversationCancelled, 'Đã dừng sau 0 hội thoại');
      answers.status = () => ({ loggedIn: true, host: 'chat.zalo.me', readyState: 'complete', title: 'Zalo' });

      // 3. a conversation load that the page never answers
      await cancelRun('load', startConversation, () => callsOf('exportConversation').length === 1, conversationCancelled, 'Đã dừng sau 0 hội thoại');
      await until(() => callsOf('cancelTask').length === 1, 'the page to be asked to stop loading', 30_000);
      // its late answer is dropped
      await host.answerPage(callsOf('exportConversation')[0], true, { name: 'x', me: null, loaded: 0, messages: [] });
      await until(() => host.stderr.includes(`bridge_result for unknown id ${callsOf('exportConversation')[0].id}`), 'the dropped answer', 30_000);

      // the members export: a member read that the page never answers
      await page.getByRole('button', { name: '← Quay lại' }).click();
      await page.getByRole('button', { name: '👥 Xuất thành viên nhóm…' }).click();
      await cancelRun('members', () => page.getByRole('button', { name: 'Xuất thành viên', exact: true }).click(),
        () => callsOf('groupMembers').length === 1, 'Nhóm Sỉ: Đã huỷ xuất thành viên', 'Đã dừng sau 0 nhóm');
      assert.ok(callsOf('cancelTask').length >= 1, 'the page was asked to stop reading');

      // the account is not wedged: the next export runs to its end
      answers.groupMembers = () => ({ members: [{ uid: '1', name: 'A', role: 'member', me: false, isFriend: false }] });
      await page.getByRole('button', { name: 'Xuất thành viên', exact: true }).click();
      await page.locator('#toast', { hasText: 'Đã xuất thành viên 1/1 nhóm' }).waitFor({ timeout: 15_000 });
      assert.equal(readdirSync(outDir).length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await host.stop();
    }
  });
});
