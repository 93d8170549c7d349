// The auto-reply tab against the fake core, drawn in Chromium.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);
const NOW = Math.floor(Date.now() / 1000);

describe('auto-reply tab with the fake core', () => {
  it('shows the log, overrides and rules; the switch, the form, turning off, deleting and clearing act on the core', async () => {
    let emit = () => {};
    const core = new FakeCore({ emit: (e, p) => emit(e, p), now: () => NOW });
    const acc = core.addAccountRow('Shop A', 'zalo', { status: 'logged_in', zaloName: 'Shop A Zalo' });
    core.accountSettings.set(acc.id, { schedulerPaused: false, quietEnabled: true, quietFrom: '22:00', quietTo: '07:00', dailyCap: 150, phoneDailyCap: 20, hiddenPin: '', autoReplyEnabled: false, fbUserAgent: null, fbDailyCap: 3 });
    core.addRule(acc.id, { keywords: 'giá, bảng giá\nship', reply: '{Chào|Hi} {name}, shop gửi bảng giá: [điền link]', cooldownSecs: 1800 });
    core.addRule(acc.id, { keywords: 'địa chỉ', reply: 'Shop ở [điền địa chỉ]', cooldownSecs: 0, enabled: false, matchMode: 'exact', scope: 'friend' });
    core.replyLog.push(
      { id: 1, accountId: acc.id, targetName: 'Lan Anh', incoming: 'cho mình hỏi giá cái áo này', reply: 'Chào Lan Anh, shop gửi bảng giá: …', error: null, at: NOW - 40 },
      { id: 2, accountId: acc.id, targetName: 'Nhóm Khách Sỉ rất dài tên để cắt bớt bằng dấu ba chấm', incoming: 'ship tỉnh bao lâu', reply: '', error: 'Không mở được hội thoại', at: NOW - 300 },
    );
    core.overrides.push(
      { accountId: acc.id, targetId: 'u-1', targetName: 'Lan Anh', mode: 'on', label: 'luật "giá, bảng giá, ship → {Chào|Hi} {name}, shop gửi bảng giá…"' },
      { accountId: acc.id, targetId: 'g-9', targetName: '', mode: 'off', label: '' },
    );
    const ui = await openUi(env.browser.context, env.server.url, core);
    emit = ui.emit;
    const { page, errors } = ui;
    await page.locator('.tabs .tab', { hasText: 'Trả lời tự động' }).click();
    await page.locator('.reply-tab .log-table tbody tr').first().waitFor();
    assert.deepEqual(core.commands('auto_reply_log').map((c) => c.args), [{ accountId: acc.id, limit: 200 }]);
    assert.equal(await page.locator('.reply-tab .toggle').textContent(), 'Đang tắt');
    assert.deepEqual(await page.locator('.override').allTextContents(), [
      'Lan AnhBật · luật "giá, bảng giá, ship → {Chào|Hi} {name}, shop gửi bảng giá…"Bỏ',
      'g-9TắtBỏ',
    ]);
    assert.deepEqual(await page.locator('.tpl-list > .rule b').allTextContents(), ['giá · bảng giá · ship', 'địa chỉ']);
    // the failed reply's row and its cut name
    const failed = page.locator('.log-table tr.st-failed');
    assert.equal(await failed.locator('td').nth(3).textContent(), 'Lỗi: Không mở được hội thoại');
    assert.ok(await failed.locator('td').nth(1).evaluate((td) => td.scrollWidth > td.clientWidth), 'the long name is cut');
    await shot(page, '40-reply-tab');

    // the enabled rule still holds a blank to fill: the switch asks first
    await page.locator('.reply-tab .toggle').click();
    assert.equal(
      await page.locator('.modal-msg').textContent(),
      'Luật đang bật còn chỗ trống chưa điền, khách sẽ nhận đúng nguyên văn:\n• "giá": [điền link]\nVẫn bật trả lời tự động?',
    );
    await shot(page, '40-reply-blanks-question');
    await page.locator('.modal-actions button', { hasText: 'Vẫn bật' }).click();
    await until(() => core.accountSettings.get(acc.id).autoReplyEnabled === true, 'the switch saved');
    assert.equal(core.accountSettings.get(acc.id).dailyCap, 150);
    assert.match(await page.locator('.reply-summary').textContent(), / · 1\/2 luật đang bật · tool đọc tin chưa đọc mỗi 5 giây khi cửa sổ Zalo đang mở$/);

    // a new rule; a reload from an event keeps the open form
    await page.getByRole('button', { name: '+ Thêm luật' }).click();
    await page.getByLabel('Từ khoá (mỗi dòng hoặc cách nhau bằng dấu phẩy; không phân biệt hoa thường)').fill('size');
    await page.getByLabel('Nội dung trả lời').fill('Dạ');
    await page.locator('.rule-edit .chip', { hasText: '{name}' }).click();
    await shot(page, '41-reply-form');
    await emit('auto-reply', { accountId: acc.id, target: 'u-1' });
    await until(() => core.commands('auto_reply_log').length === 2, 'the reload');
    assert.equal(await page.getByLabel('Nội dung trả lời').inputValue(), 'Dạ {name}');
    await page.getByRole('button', { name: 'Lưu luật' }).click();
    const line = page.locator('.tpl-list > .rule', { hasText: 'size' });
    await line.waitFor();
    assert.equal(await line.locator('small').textContent(), ' · Chứa từ khoá · Bạn bè và nhóm · nghỉ 30 phút/người');

    await line.getByRole('button', { name: 'Tắt' }).click();
    await page.locator('.tpl-list > .rule.off', { hasText: 'size' }).waitFor();
    await page.locator('.override', { hasText: 'g-9' }).getByRole('button', { name: 'Bỏ' }).click();
    await until(async () => (await page.locator('.override').count()) === 1, 'the override cleared');
    await line.getByRole('button', { name: 'Xoá' }).click();
    assert.equal(await page.locator('.modal-msg').textContent(), 'Xoá luật "size"?');
    await page.locator('.modal-actions button', { hasText: 'Xoá' }).click();
    await until(async () => (await page.locator('.tpl-list > .rule').count()) === 2, 'the rule deleted');
    assert.deepEqual(core.commands('delete_auto_reply').length, 1);
    await shot(page, '42-reply-after');
    assert.deepEqual(errors, []);
  });
});
