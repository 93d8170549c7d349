// The keyboard and typed numbers in Chromium against the fake core: Enter
// submits the first-run name, a dialog keeps the focus and closes on Escape,
// Escape closes an editor (asking first when it holds changes), a contact
// list is one tab stop whose rows are reached with the arrows and ticked with
// Space, and a number typed into a field counts for the very next click.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { withFriends } from '../fake-friends.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);

async function start(setup = () => {}) {
  let emit = () => {};
  const core = withFriends(new FakeCore({ emit: (e, p) => emit(e, p) }));
  setup(core);
  const ui = await openUi(env.browser.context, env.server.url, core);
  emit = ui.emit;
  return { core, ...ui };
}

const tab = (page, name) => page.locator('.tabs .tab', { hasText: name }).click();
/** Where the keyboard is: inside the open dialog, or a description of it. */
const focusIn = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (a?.closest('.modal')) return 'modal';
    return a ? `${a.tagName.toLowerCase()}${a.textContent ? ` "${a.textContent.trim().slice(0, 30)}"` : ''}` : 'none';
  });

describe('keyboard', () => {
  it('Enter in the first-run name adds the Zalo account', async () => {
    const { core, page, errors } = await start();
    const name = page.getByPlaceholder('Tên gợi nhớ (vd: Shop A, Cá nhân)…');
    await name.fill('Shop Bàn Phím');
    await shot(page, '70-first-run-name');
    await name.press('Enter');
    await page.locator('.acct-item', { hasText: 'Shop Bàn Phím' }).waitFor();
    assert.deepEqual(
      core.commands('add_account').map((c) => c.args),
      [{ name: 'Shop Bàn Phím', kind: 'zalo' }],
    );
    assert.deepEqual(errors, []);
  });

  it('a dialog keeps the keyboard: Tab goes round it, Escape closes it, Enter cannot reach the page', async () => {
    const { core, page, errors } = await start((c) => c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' }));
    await page.locator('.acct-item.active').waitFor();

    // the dialog has the keyboard as soon as it is in the page: a key pressed
    // at once is its own
    const atOnce = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const seen = new MutationObserver(() => {
            if (!document.querySelector('.modal')) return;
            seen.disconnect();
            resolve(!!document.activeElement?.closest('.modal'));
          });
          seen.observe(document.body, { childList: true, subtree: true });
          const open = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Đổi tên');
          open.focus();
          open.click();
        }),
    );
    assert.equal(atOnce, true, 'the keyboard in the dialog when it shows');
    await page.locator('.modal input').waitFor();
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.equal(await focusIn(page), 'modal', `after key ${i + 1}`);
    }
    // the focus taken away by a click on the dialog's text: Escape still closes it
    await page.locator('.modal-msg').click();
    await shot(page, '71-dialog-focus');
    await page.keyboard.press('Escape');
    await page.locator('.modal').waitFor({ state: 'detached' });
    assert.equal(core.commands('rename_account').length, 0);
    // the keyboard is back on the button that opened the dialog
    assert.equal(await focusIn(page), 'button "Đổi tên"');

    // the delete confirm: Enter on the focused "Huỷ" cancels, and no other dialog opens behind it
    await page.getByRole('button', { name: 'Xoá' }).click();
    await page.locator('.modal').waitFor();
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    assert.equal(await focusIn(page), 'modal');
    await page.keyboard.press('Enter'); // on "Huỷ" after an even number of Tabs
    await page.locator('.modal').waitFor({ state: 'detached' });
    assert.equal(core.commands('remove_account').length, 0);
    assert.equal(await page.locator('.modal').count(), 0);
    assert.deepEqual(errors, []);
  });

  it('the rule and template editors: Escape closes an untouched one, and asks before dropping what was typed', async () => {
    const { core, page, errors } = await start((c) => c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' }));
    const discard = async (editor, keep) => {
      await page.keyboard.press('Escape');
      await page.locator('.modal').waitFor();
      assert.equal(await page.locator('.modal-msg').textContent(), 'Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
      assert.equal(await focusIn(page), 'modal');
      await page.locator('.modal').getByRole('button', { name: keep ? 'Sửa tiếp' : 'Bỏ thay đổi' }).click();
      await page.locator('.modal').waitFor({ state: 'detached' });
      await page.locator(editor).waitFor({ state: keep ? 'visible' : 'detached' });
    };

    await tab(page, 'Trả lời tự động');
    await page.getByRole('button', { name: '+ Thêm luật' }).click();
    await page.locator('.rule-edit textarea').first().focus();
    await page.keyboard.press('Escape');
    await page.locator('.rule-edit').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '+ Thêm luật' }).click();
    await page.locator('.rule-edit textarea').first().fill('giá, ship');
    await discard('.rule-edit', true);
    // the keyboard is back where it was, with what was typed
    assert.equal(await page.evaluate(() => document.activeElement?.value), 'giá, ship');
    await shot(page, '75-rule-editor-kept');
    await discard('.rule-edit', false);
    // and once the editor is gone, on the button that opened it
    await until(async () => (await focusIn(page)) === 'button "+ Thêm luật"', `the keyboard on the opener (${await focusIn(page)})`);
    assert.equal(core.commands('save_auto_reply').length, 0);

    await tab(page, 'Cài đặt');
    await page.locator('.settings-seg button', { hasText: 'Mẫu tin nhắn' }).click();
    await page.getByRole('button', { name: '+ Thêm mẫu' }).click();
    await page.locator('.tpl-edit input').focus();
    await page.keyboard.press('Escape');
    await page.locator('.tpl-edit').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '+ Thêm mẫu' }).click();
    await page.locator('.tpl-edit input').fill('Khuyến mãi');
    await discard('.tpl-edit', true);
    assert.equal(await page.locator('.tpl-edit input').inputValue(), 'Khuyến mãi');
    await discard('.tpl-edit', false);
    await until(async () => (await focusIn(page)) === 'button "+ Thêm mẫu"', `the keyboard on the opener (${await focusIn(page)})`);
    assert.equal(core.commands('save_template').length, 0);
    assert.deepEqual(errors, []);
  });

  it('leaving a tab or an account with typed changes asks first, by keyboard: Escape keeps the editor and the keyboard in it, "Bỏ thay đổi" goes on', async () => {
    const { page, errors } = await start((c) => {
      c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
      c.addAccountRow('Shop B', 'zalo', { status: 'logged_in' });
    });
    await tab(page, 'Trả lời tự động');
    await page.getByRole('button', { name: '+ Thêm luật' }).click();
    await page.locator('.rule-edit textarea').nth(1).fill('Dạ shop gửi bảng giá');
    const press = async (control) => {
      await control.focus();
      await page.keyboard.press('Enter');
      await page.locator('.modal').waitFor();
      assert.equal(await page.locator('.modal-msg').textContent(), 'Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
      assert.equal(await focusIn(page), 'modal');
    };
    for (const control of [page.locator('.tabs .tab', { hasText: 'Lịch gửi' }), page.locator('.acct-item', { hasText: 'Shop B' })]) {
      await press(control);
      await page.keyboard.press('Escape');
      await page.locator('.modal').waitFor({ state: 'detached' });
      // the keyboard back in the field typed into, with what was typed
      await until(async () => (await page.evaluate(() => document.activeElement?.value)) === 'Dạ shop gửi bảng giá', `the keyboard in the field (${await focusIn(page)})`);
      assert.equal(await page.locator('.tabs .tab.active').textContent(), 'Trả lời tự động');
      assert.equal(await page.locator('.acct-item.active .acct-name').textContent(), 'Shop A');
    }
    await shot(page, '76-leave-kept');
    await press(page.locator('.acct-item', { hasText: 'Shop B' }));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter'); // "Bỏ thay đổi"
    await page.locator('.modal').waitFor({ state: 'detached' });
    await until(async () => (await page.locator('.acct-item.active .acct-name').textContent()) === 'Shop B', 'Shop B shown');
    assert.equal(await page.locator('.tabs .tab.active').textContent(), 'Zalo');
    // the keyboard on the account chosen
    assert.match(await focusIn(page), /^button "Shop B/);
    assert.deepEqual(errors, []);
  });

  it('"Sửa" on another rule or template asks before dropping what was typed, and the keyboard never lands outside the controls', async () => {
    const { core, page, errors } = await start((c) => {
      const a = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
      c.addRule(a.id, { id: 'r1', keywords: 'giá', reply: 'Dạ 100k' });
      c.addRule(a.id, { id: 'r2', keywords: 'ship', reply: 'Dạ free ship' });
      for (const [id, name] of [['t1', 'Chào'], ['t2', 'Khuyến mãi']])
        c.templates.push({ id, accountId: a.id, name, text: `${name} {name}`, images: [], splitImages: false, createdAt: 1, updatedAt: 1 });
    });
    const ask = async (choice) => {
      await page.locator('.modal').waitFor();
      assert.equal(await page.locator('.modal-msg').textContent(), 'Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?');
      await page.locator('.modal').getByRole('button', { name: choice }).click();
      await page.locator('.modal').waitFor({ state: 'detached' });
    };
    const inBody = () => page.evaluate(() => document.activeElement === document.body || !document.activeElement);

    // with the first one's form changed, "Sửa" on the second: kept on
    // "Sửa tiếp", the second one's form on "Bỏ thay đổi"
    const other = async (edit, field, typed, second) => {
      await edit(1).click();
      await field.fill(typed);
      await edit(2).click();
      await ask('Sửa tiếp');
      assert.equal(await field.inputValue(), typed);
      await edit(2).click();
      await ask('Bỏ thay đổi');
      assert.equal(await field.inputValue(), second);
      assert.equal(await inBody(), false);
    };

    await tab(page, 'Trả lời tự động');
    const reply = page.getByLabel('Nội dung trả lời');
    await other((n) => page.locator(`.rule[data-id="r${n}"]`).getByRole('button', { name: 'Sửa' }), reply, 'Dạ 120k', 'Dạ free ship');
    // the form takes the keyboard as it opens in place of its rule
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.rule-edit')), true);
    // "Huỷ" with changes asks too; after "Bỏ thay đổi" the keyboard is on the rule's "Sửa"
    await reply.fill('Dạ ship 20k');
    await page.locator('.rule-edit').getByRole('button', { name: 'Huỷ' }).click();
    await ask('Bỏ thay đổi');
    await until(async () => page.evaluate(() => document.activeElement?.closest('.rule')?.getAttribute('data-id') === 'r2' && document.activeElement.textContent === 'Sửa'), `the keyboard on the rule's "Sửa" (${await focusIn(page)})`);
    await shot(page, '76-rule-editor-closed-keyboard-on-opener');

    await tab(page, 'Cài đặt');
    await page.locator('.settings-seg button', { hasText: 'Mẫu tin nhắn' }).click();
    await other((n) => page.locator(`.templates-card [data-id="t${n}"]`).getByRole('button', { name: 'Sửa' }), page.locator('.tpl-edit textarea'), 'Chào {name}, shop có hàng mới', 'Khuyến mãi {name}');
    assert.equal(core.commands('save_auto_reply').length + core.commands('save_template').length, 0);
    assert.deepEqual(errors, []);
  });

  it('a button that disables itself hands the keyboard to the nearest control, not to the page\'s body', async () => {
    const { core, page, errors } = await start((c) => {
      const a = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
      c.addBatch(a.id, 'Chiến dịch A', ['pending', 'done', 'failed']);
    });
    await tab(page, 'Lịch gửi');
    const all = page.locator('.jobs .toolbar').getByRole('button', { name: 'Xoá tất cả' });
    await until(async () => !(await all.isDisabled()), 'the jobs listed');
    await all.focus();
    await page.keyboard.press('Enter');
    await page.locator('.modal').waitFor();
    // the dialog's danger button, by the keyboard
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await until(async () => all.isDisabled(), 'nothing left to delete');
    await until(async () => (await focusIn(page)) === 'button "Làm mới"', `the keyboard on the nearest control still enabled (${await focusIn(page)})`);
    assert.equal(core.jobs.length, 0);
    assert.deepEqual(errors, []);
  });

  for (const [where, list] of [
    ['Danh bạ', '.contacts-tab'],
    ['Gửi tin', '.send-tab'],
  ]) {
    it(`the contact list of "${where}" is one tab stop: its rows are reached with the arrows and ticked with Space`, async () => {
      const { page, errors } = await start((c) => {
        const a = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
        c.addContact(a.id, { id: 'f1', name: 'Lan Anh' });
        c.addContact(a.id, { id: 'f2', name: 'Minh' });
      });
      await tab(page, where);
      const row = (id) => page.locator(`${list} .list li[data-id="${id}"]`);
      await row('f1').waitFor();
      // from the last enabled button above the list, Tab goes to the list
      await page.locator(`${list} .list button`, { hasText: /^Chọn \d+ đang hiện$/ }).focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'UL');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Space');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Space');
      await page.keyboard.press('Space');
      assert.equal(await row('f1').getAttribute('class'), 'sel');
      assert.equal(await row('f2').getAttribute('class'), 'act');
      assert.equal(await page.locator(`${list} .list ul`).getAttribute('aria-activedescendant'), 'row-f2');
      // the active row shows where the keyboard is
      assert.equal(await row('f2').evaluate((li) => getComputedStyle(li).outlineStyle), 'solid');
      // Space ticks the row, it does not scroll the list
      assert.equal(await page.locator(`${list} .list ul`).evaluate((u) => u.scrollTop), 0);
      await shot(page, `72-rows-keyboard-${list.slice(1)}`);
      // one more Tab leaves the list
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('.list')), false);
      assert.deepEqual(errors, []);
    });
  }
});

describe('Tab goes round the page', () => {
  // In the program the page is one view of the window: a Tab out of it would
  // give the keyboard to an account page nobody sees, or back to the page
  // with nothing focused.
  for (const where of ['Zalo', 'Kết bạn', 'Trả lời tự động', 'Cài đặt']) {
    it(`on "${where}": Tab from the last control goes to the first, Shift+Tab back`, async () => {
      const { page, errors } = await start((c) => {
        const a = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
        c.addFriend(a.id, { name: 'Lan', status: 'queued' });
      });
      await tab(page, where);
      const ends = () =>
        page.evaluate(() => {
          const all = [...document.querySelectorAll('button, input, select, textarea, [tabindex]')].filter(
            (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length,
          );
          return [all[0], all.at(-1)].map((el) => `${el.tagName} "${el.textContent.trim().slice(0, 20)}"`);
        });
      const here = () => page.evaluate(() => `${document.activeElement.tagName} "${document.activeElement.textContent.trim().slice(0, 20)}"`);
      await until(async () => (await ends())[1] !== (await ends())[0], 'the screen');
      const [first, last] = await ends();
      await page.evaluate(() => {
        const all = [...document.querySelectorAll('button, input, select, textarea, [tabindex]')].filter(
          (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length,
        );
        all.at(-1).focus();
      });
      await page.keyboard.press('Tab');
      assert.equal(await here(), first);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await here(), last);
      assert.deepEqual(errors, []);
    });
  }
});

describe('typed numbers', () => {
  it('one click on "Lưu cài đặt" right after typing saves the typed number', async () => {
    const { core, page, errors } = await start((c) => c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' }));
    await tab(page, 'Kết bạn');
    const perDay = page.getByLabel('Tối đa mỗi ngày');
    await perDay.waitFor();
    await perDay.fill('35');
    await page.getByRole('button', { name: 'Lưu cài đặt' }).click();
    await until(() => core.commands('friend_save_settings').length === 1, 'the save');
    assert.equal(core.commands('friend_save_settings')[0].args.settings.perDay, 35);
    await until(async () => (await page.locator('#toast').count()) > 0, 'the toast');
    assert.equal(await page.locator('#toast').textContent(), 'Đã lưu, tự động gửi đang tắt.');
    await shot(page, '73-friends-saved-typed');
    assert.deepEqual(errors, []);
  });

  it('the send tab calendar follows the day of the month while it is typed', async () => {
    const { page, errors } = await start((c) => {
      const a = c.addAccountRow('Shop A', 'zalo', { status: 'logged_in' });
      c.addContact(a.id, { id: 'f1', name: 'Lan Anh' });
    });
    await tab(page, 'Gửi tin');
    await page.locator('.send-tab .list li[data-id="f1"]').click();
    await page.locator('.send-tab textarea').fill('Chào {name}');
    await page.getByLabel('Lặp lại').selectOption('monthly');
    await page.getByLabel('Ngày bắt đầu').fill('2030-01-01');
    await page.getByLabel('Ngày kết thúc').fill('2030-03-20');
    const desc = page.locator('.calendar-desc');
    assert.match(await desc.textContent(), /vào ngày 1 .* Sẽ gửi 3 lượt × 1 người nhận = 3 tin\.$/);
    await page.getByLabel('Ngày trong tháng (1–31)').fill('25');
    assert.match(await desc.textContent(), /vào ngày 25 .* Sẽ gửi 2 lượt × 1 người nhận = 2 tin\.$/);
    await shot(page, '74-send-calendar-typed');
    assert.deepEqual(errors, []);
  });
});
