// Scenarios of the contacts, send, jobs and settings tabs against the fake core.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeCore } from '../fake-core.mjs';
import { withFriends } from '../fake-friends.mjs';
import { openUi, shot, until, withBrowser } from './harness.mjs';

const env = withBrowser(before, after);

const NOW = Math.floor(Date.now() / 1000);

async function start(setup = () => {}) {
  let emit = () => {};
  const core = new FakeCore({ emit: (e, p) => emit(e, p), now: () => NOW });
  const account = core.addAccountRow('Shop A', 'zalo', { status: 'logged_in', zaloName: 'Shop A Zalo' });
  setup(core, account);
  const ui = await openUi(env.browser.context, env.server.url, core);
  emit = ui.emit;
  await ui.page.locator('.acct-item.active').waitFor();
  return { core, account, ...ui };
}

const tab = (page, name) => page.locator('.tabs .tab', { hasText: name }).click();
const toast = (page) => page.locator('#toast').textContent();
const toastIs = (page, text) => until(async () => (await page.locator('#toast').count()) && (await toast(page)) === text, `toast "${text}"`);
const modalOk = async (page, message, ok) => {
  await page.locator('.modal').waitFor();
  assert.equal(await page.locator('.modal-msg').textContent(), message);
  await page.locator('.modal-actions button', { hasText: ok }).last().click();
  await page.locator('.modal').waitFor({ state: 'detached' });
};
const seedContacts = (core, id) => {
  core.addContact(id, { id: 'f1', name: 'Lan Anh', lastMsgAt: NOW - 120, unread: 3, tags: ['vip'] });
  core.addContact(id, { id: 'f2', name: 'Minh', pinned: true });
  core.addContact(id, { id: 'f3', name: 'Quang', excluded: true, lastMsgAt: NOW - 7200 });
  core.addContact(id, { id: 'g1', name: 'Nhóm Khách Sỉ', kind: 'group', lastMsgAt: NOW - 60 });
};

describe('main tabs with the fake core', () => {
  it('imports a phone list and sends to it with a template and a preview', async () => {
    const { core, account, page, errors } = await start((core, acc) => {
      seedContacts(core, acc.id);
      core.templates.push({ id: 't1', accountId: acc.id, name: 'Chào hàng', text: '{Chào|Hi} {name}, shop có hàng mới', images: [], splitImages: false, createdAt: NOW, updatedAt: NOW });
      core.phoneFiles.set('/data/sdt.csv', {
        targets: [{ phone: '0901234567', name: 'Dũng' }, { phone: '0907654321', name: '' }, { phone: '0901234567', name: 'Dũng lặp' }],
        invalid: 1,
      });
    });
    await tab(page, 'Danh bạ');
    await page.locator('.list li[data-id="f1"]').waitFor();
    // the silent conversation refresh runs once for this page load
    await until(() => core.commands('refresh_threads').length === 1, 'the automatic refresh');
    assert.match(await page.locator('.contacts-tab .summary').textContent(), /^3 bạn bè · 1 nhóm · 1 loại trừ · đã chọn 0 người nhận · chưa đồng bộ lần nào$/);
    // recent order: pinned first, then newest message
    assert.deepEqual(await page.locator('.list li').evaluateAll((l) => l.map((e) => e.dataset.id)), ['f2', 'g1', 'f1', 'f3']);
    await shot(page, '30-contacts-tab');

    core.dialogAnswers.push('/data/sdt.csv');
    await page.getByText('📱 Thêm người nhận theo số điện thoại từ CSV…').click();
    await toastIs(page, 'Đã thêm 2 số điện thoại từ file, 1 số đã có, bỏ 1 dòng không phải số hợp lệ. Zalo giới hạn tìm theo số, xem mục Giờ gửi an toàn.');
    assert.equal(await page.locator('.kind-tabs button.active').textContent(), 'Số điện thoại (2)');
    const stored = await page.evaluate((id) => JSON.parse(localStorage.getItem(`quorvane:imported_members:${id}`)), account.id);
    assert.deepEqual(stored.map((r) => [r.id, r.name, r.kind, r.phone]), [
      ['p:0901234567', 'Dũng', 'phone', '0901234567'],
      ['p:0907654321', '0907654321', 'phone', '0907654321'],
    ]);
    // leaving the tab and coming back does not refresh the conversations again
    await tab(page, 'Cài đặt');
    await tab(page, 'Danh bạ');
    await page.locator('.list li[data-id="p:0901234567"]').waitFor();
    assert.equal(core.commands('refresh_threads').length, 1);
    await page.locator('.kind-tabs button', { hasText: 'Số điện thoại' }).click();
    await page.getByText('Chọn 2 đang hiện').click();
    await page.locator('.action-seg button', { hasText: 'Đã chọn (2)' }).click();
    await shot(page, '31-contacts-picked');
    await page.getByText('✉ Gửi tin cho 2 người').click();

    // the send tab opens with the hand-over picked
    await page.locator('.send-tab').waitFor();
    assert.equal(await page.locator('.send-tab h3').textContent(), 'Gửi từ "Shop A" tới 2 người');
    await page.locator('select[title="Chọn mẫu tin đã lưu"]').selectOption({ label: 'Chào hàng' });
    assert.equal(await page.locator('.send-tab textarea').inputValue(), '{Chào|Hi} {name}, shop có hàng mới');
    await page.getByText('Xem trước').click();
    await page.locator('.preview pre').waitFor();
    assert.equal(await page.locator('.preview pre').textContent(), 'Chào Dũng, shop có hàng mới');
    assert.deepEqual(core.commands('render_preview').at(-1).args, { text: '{Chào|Hi} {name}, shop có hàng mới', name: 'Dũng' });
    await shot(page, '32-send-tab');
    await page.getByRole('button', { name: 'Gửi ngay' }).click();
    await toastIs(page, 'Đã tạo 2 lệnh gửi. Theo dõi ở tab Lịch gửi.');
    const args = core.commands('add_jobs')[0].args;
    assert.deepEqual(args.targets, [
      { id: 'p:0901234567', name: 'Dũng', phone: '0901234567' },
      { id: 'p:0907654321', name: '0907654321', phone: '0907654321' },
    ]);
    assert.equal(args.runAt, null);
    assert.equal(args.repeat, 1);
    assert.equal(args.gapSecs, 8);
    assert.equal(args.text, '{Chào|Hi} {name}, shop có hàng mới');
    assert.equal(args.batchName, '');
    // the jobs tab shows the new jobs; the form was reset
    await page.locator('.job-row').nth(1).waitFor();
    assert.equal(await page.locator('.tabs .tab.active').textContent(), 'Lịch gửi');
    await tab(page, 'Gửi tin');
    assert.equal(await page.locator('.send-tab textarea').inputValue(), '');
    assert.equal(await page.locator('.send-tab h3').textContent(), 'Gửi từ "Shop A" tới 0 người nhận');
    assert.deepEqual(errors, []);
  });

  it('schedules a repeated send with calendar rounds at UTC+7', async () => {
    const { core, page, errors } = await start((core, acc) => seedContacts(core, acc.id));
    await tab(page, 'Gửi tin');
    await page.locator('.list li[data-id="f1"]').click();
    await page.locator('.list li[data-id="f3"]').click();
    await page.locator('.list li[data-id="f2"]').click();
    assert.match(await page.locator('.send-tab .summary').textContent(), /đã chọn 3 người · 1 loại trừ sẽ bị bỏ qua$/);
    await page.locator('.send-tab textarea').fill('Chào {name}');
    await page.locator('select', { hasText: 'Không lặp' }).selectOption('daily');
    const lenLich = page.getByRole('button', { name: 'Lên lịch lặp' });
    assert.equal(await lenLich.isDisabled(), true);
    await page.getByLabel('Giờ gửi').fill('08:00');
    await page.getByLabel('Ngày bắt đầu').fill('2030-01-03');
    await page.getByLabel('Ngày kết thúc').fill('2030-01-01');
    assert.match(await page.locator('.calendar-desc').textContent(), /Chưa tạo ra lượt gửi nào\.$/);
    assert.equal(await lenLich.isDisabled(), true);
    await page.getByLabel('Ngày kết thúc').fill('2030-01-05');
    await until(async () => (await page.locator('.calendar-desc').textContent()).endsWith('Sẽ gửi 3 lượt × 3 người nhận = 9 tin.'), 'the round count');
    assert.equal(
      await page.locator('.calendar-desc').textContent(),
      'Mỗi ngày gửi một lần lúc 08:00, từ ngày bắt đầu đến hết ngày kết thúc. Sẽ gửi 3 lượt × 3 người nhận = 9 tin.',
    );
    await page.getByLabel('Tên chiến dịch (để trống = tự đặt theo nội dung)').fill('Tết');
    await shot(page, '33-send-calendar');
    await lenLich.click();
    await toastIs(page, 'Đã tạo 6 lệnh gửi (3 lượt theo ngày, bỏ qua 1 liên hệ loại trừ)');
    const args = core.commands('add_jobs')[0].args;
    const first = Date.UTC(2030, 0, 3, 1) / 1000; // 08:00 at UTC+7
    assert.deepEqual(args.roundStarts, [first, first + 86_400, first + 172_800]);
    assert.equal(args.runAt, null);
    assert.equal(args.repeat, 1);
    assert.equal(args.repeatEverySecs, 0);
    assert.equal(args.batchName, 'Tết');
    assert.deepEqual(args.targets.map((t) => t.id), ['f1', 'f2']);
    await page.locator('.batch', { hasText: 'Tết' }).waitFor();

    // count mode with a scheduled start
    await tab(page, 'Gửi tin');
    await page.locator('.list li[data-id="f1"]').click();
    await page.locator('.send-tab textarea').fill('Nhắc lịch');
    await page.locator('select', { hasText: 'Không lặp' }).selectOption('count');
    await page.getByLabel('Số lần lặp lại (gửi lại toàn bộ danh sách)').fill('3');
    await page.getByLabel('Cách nhau giữa mỗi lần lặp (phút)').fill('60');
    await page.getByLabel('Hẹn giờ bắt đầu (cho nút Lên lịch)').fill('2030-02-01T10:30');
    await page.getByRole('button', { name: 'Lên lịch', exact: true }).click();
    await toastIs(page, 'Đã tạo 3 lệnh gửi (3 lần). Theo dõi ở tab Lịch gửi.');
    const c = core.commands('add_jobs')[1].args;
    assert.deepEqual([c.runAt, c.repeat, c.repeatEverySecs, c.roundStarts], [Date.UTC(2030, 1, 1, 3, 30) / 1000, 3, 3600, null]);
    assert.deepEqual(errors, []);
  });

  it('lists a campaign, retries, cancels and deletes its jobs', async () => {
    let batch;
    const { core, page, emit, errors } = await start((core, acc) => {
      batch = core.addBatch(acc.id, 'Khuyến mãi 20/10', ['done', 'failed', 'pending', 'pending', 'cancelled', 'done']);
      core.jobs.find((j) => j.status === 'failed').error = 'Không tìm thấy người nhận\nchi tiết kỹ thuật';
      core.jobs.find((j) => j.status === 'failed').attempts = 3;
    });
    await tab(page, 'Lịch gửi');
    await page.locator('.batch', { hasText: 'Khuyến mãi 20/10' }).waitFor();
    assert.equal(await page.locator('.campaigns h3').textContent(), 'Chiến dịch (1)');
    assert.equal(await page.locator('.batch-line').textContent(), '2/6 đã gửi · 1 lỗi · 2 chờ · 1 huỷ · 67%');
    await page.locator('.batch', { hasText: 'Khuyến mãi 20/10' }).click();
    await until(() => core.commands('list_jobs').some((c) => c.args.batchId === batch.id && c.args.limit === 5000), 'the campaign load');
    assert.match(await page.locator('.jobs-summary').textContent(), /^Chiến dịch "Khuyến mãi 20\/10": 2 chờ · 2 xong · 1 lỗi$/);
    assert.equal(await page.locator('.job-row.st-failed td').nth(4).textContent(), 'Lỗi');
    // its result on the line under it
    assert.equal(await page.locator('.job-row.st-failed + .job-res td').nth(1).textContent(), 'Lỗi sau 3 lần thử: Không tìm thấy người nhận');
    // detail row
    await page.locator('.job-row.st-failed td').nth(2).click();
    await page.locator('.job-detail').waitFor();
    assert.match(await page.locator('.job-detail').textContent(), /Chiến dịch: Khuyến mãi 20\/10/);
    assert.match(await page.locator('.job-detail').textContent(), /Nội dung mẫu/);
    await shot(page, '34-jobs-tab');

    await page.getByRole('button', { name: 'Gửi lại 1 lỗi' }).click();
    await toastIs(page, 'Đang gửi lại 1 lệnh lỗi');
    await until(async () => (await page.locator('.batch-line').textContent()).startsWith('2/6 đã gửi · 3 chờ'), 'the retried job pending');

    await page.getByRole('button', { name: 'Huỷ 3 chờ' }).click();
    await modalOk(page, 'Huỷ 3 lệnh chưa gửi của chiến dịch "Khuyến mãi 20/10"?', 'Huỷ 3 lệnh');
    await toastIs(page, 'Đã huỷ 3 lệnh');

    // run a done job again: asks first
    const doneRow = page.locator('.job-row.st-done').first();
    await doneRow.locator('input[type=checkbox]').check();
    await page.getByRole('button', { name: '▶ Chạy ngay đã chọn (1)' }).click();
    await modalOk(page, 'Gửi lại 1 tin đã gửi? Người nhận sẽ nhận thêm một lần nữa.', 'Gửi lại');
    await toastIs(page, 'Đã đưa 1 lệnh lên chạy ngay');

    // a job added elsewhere shows after "jobs-changed"
    core.jobs.push(core.jobRow({ accountId: core.accounts[0].id, batchId: batch.id, targetName: 'Người thêm', status: 'pending', runAt: NOW + 9999 }));
    await emit('jobs-changed');
    await page.locator('.job-row', { hasText: 'Người thêm' }).waitFor();

    // delete the selected job
    await page.locator('.job-row', { hasText: 'Người thêm' }).locator('input[type=checkbox]').check();
    await page.getByRole('button', { name: /^Xoá đã chọn/ }).click();
    await page.locator('.modal').waitFor();
    const sel = await page.locator('.modal-msg').textContent();
    await page.locator('.modal-actions button.danger').click();
    // nothing selected is at its page: nothing is said to be kept
    assert.match(sel, /^Xoá \d lệnh đã chọn\?$/);
    await until(async () => (await page.locator('#toast').count()) && /^Đã xoá \d lệnh$/.test(await toast(page)), 'the delete toast');
    assert.equal(await page.locator('.job-row', { hasText: 'Người thêm' }).count(), 0);

    // delete the campaign: back to all jobs
    await page.locator('.batch.active').getByRole('button', { name: 'Xoá' }).click();
    await modalOk(page, 'Xoá chiến dịch "Khuyến mãi 20/10" và toàn bộ 5 lệnh của nó?', 'Xoá');
    await until(async () => (await page.locator('.jobs-split.single').count()) === 1, 'the single-column layout');
    assert.equal(core.jobs.length, 0);
    await page.getByText('Chưa có lệnh gửi nào.', { exact: false }).waitFor();
    assert.deepEqual(errors, []);
  });

  it('keeps a PIN typed in the account pane when the safe-sending form is saved', async () => {
    const { core, account, page, errors } = await start((core, acc) => {
      core.accountSettings.set(acc.id, {
        schedulerPaused: false, quietEnabled: false, quietFrom: '22:00', quietTo: '07:00', dailyCap: 0, phoneDailyCap: 0,
        hiddenPin: '', autoReplyEnabled: true, fbUserAgent: null, fbDailyCap: 0,
      });
      core.templates.push({ id: 't1', accountId: acc.id, name: 'Ảnh sản phẩm', text: '', images: ['C:\\anh\\sp1.jpg'], splitImages: true, createdAt: NOW, updatedAt: NOW });
    });
    await tab(page, 'Cài đặt');
    await page.locator('.settings-seg button', { hasText: 'Mẫu tin nhắn (1)' }).waitFor();
    // the PIN typed in the account pane is saved when the field is left
    const pin = page.getByPlaceholder('(không có)');
    await pin.fill('2468');
    await pin.press('Enter');
    await until(() => core.accountSettings.get(account.id).hiddenPin === '2468', 'the PIN saved');
    await shot(page, '35-settings-account');
    // the tray pauses sending meanwhile
    core.accountSettings.get(account.id).schedulerPaused = true;

    await page.locator('.settings-seg button', { hasText: 'Giờ gửi an toàn' }).click();
    await page.getByText('Không gửi tin trong khung giờ im lặng').click();
    await page.getByLabel('Tối đa số tin gửi trong một ngày (0 = không giới hạn)').fill('2.7');
    await page.getByLabel('Tối đa số tin gửi theo số điện thoại mỗi ngày (0 = không giới hạn)').fill('-5');
    assert.equal(await page.locator('.phone-sent').textContent(), 'Hôm nay đã gửi theo số điện thoại: 0 (không giới hạn)');
    await page.getByRole('button', { name: 'Lưu', exact: true }).click();
    await page.locator('.safe-card .ok', { hasText: 'Đã lưu' }).waitFor();
    const saved = core.accountSettings.get(account.id);
    assert.equal(saved.hiddenPin, '2468');
    assert.equal(saved.schedulerPaused, true);
    assert.equal(saved.quietEnabled, true);
    assert.equal(saved.dailyCap, 2);
    assert.equal(saved.phoneDailyCap, 0);
    await page.locator('.safe-card small', { hasText: 'Hôm nay đã gửi: 0/2' }).waitFor();
    await shot(page, '36-settings-safe');

    // templates: an image-only template keeps its images when renamed
    await page.locator('.settings-seg button', { hasText: 'Mẫu tin nhắn (1)' }).click();
    await page.locator('.tpl-list [data-id="t1"]').getByRole('button', { name: 'Sửa' }).click();
    await page.getByLabel('Tên mẫu').fill('Ảnh sản phẩm mới');
    await page.getByRole('button', { name: 'Lưu mẫu' }).click();
    await toastIs(page, 'Đã cập nhật mẫu');
    assert.deepEqual(core.commands('save_template').at(-1).args, {
      accountId: account.id, id: 't1', name: 'Ảnh sản phẩm mới', text: '', images: ['C:\\anh\\sp1.jpg'], splitImages: true,
    });
    await page.getByRole('button', { name: '+ Thêm mẫu' }).click();
    await page.getByRole('button', { name: 'Lưu mẫu' }).click();
    await toastIs(page, 'Nhập tên mẫu');
    await page.getByLabel('Tên mẫu').fill('Chào khách');
    await page.getByLabel('Nội dung').fill('Chào');
    await page.locator('.tpl-edit .chip', { hasText: '{name}' }).click();
    await page.getByRole('button', { name: 'Lưu mẫu' }).click();
    await toastIs(page, 'Đã thêm mẫu');
    await page.locator('.settings-seg button', { hasText: 'Mẫu tin nhắn (2)' }).waitFor();
    assert.equal(core.templates.find((t) => t.name === 'Chào khách').text, 'Chào {name}');
    await shot(page, '37-settings-templates');
    assert.deepEqual(errors, []);
  });

  it('sends to each member of a picked group and exports a group\'s members', async () => {
    const { core, account, page, emit, errors } = await start((core, acc) => {
      withFriends(core);
      seedContacts(core, acc.id);
      core.groupMembers.set('g1', [
        { uid: '101', name: 'An', avatar: null, role: 'member', me: false, isFriend: false },
        { uid: 'f1', name: 'Lan Anh', avatar: null, role: 'admin', me: false, isFriend: true },
      ]);
    });
    await tab(page, 'Gửi tin');
    await page.locator('.list li[data-id="g1"]').click();
    await page.locator('.list li[data-id="f1"]').click();
    await page.locator('.send-tab textarea').fill('Chào {name}');
    await page.getByText('Gửi riêng cho từng thành viên của nhóm đã chọn (không gửi vào nhóm)').click();
    await page.getByRole('button', { name: 'Gửi ngay' }).click();
    await toastIs(page, 'Đã tạo 2 lệnh gửi. Theo dõi ở tab Lịch gửi.');
    assert.deepEqual(core.commands('list_group_members').map((c) => c.args), [{ accountId: account.id, groupId: 'g1', groupName: 'Nhóm Khách Sỉ' }]);
    assert.deepEqual(core.commands('add_jobs')[0].args.targets, [
      { id: 'f1', name: 'Lan Anh' },
      { id: '101', name: 'An', viaGroupId: 'g1', viaGroupName: 'Nhóm Khách Sỉ' },
    ]);

    await tab(page, 'Danh bạ');
    await page.locator('.list li[data-id="g1"]').click();
    await page.locator('.list li[data-id="f2"]').click();
    await page.locator('.action-seg button', { hasText: 'Đã chọn (2)' }).click();
    await page.getByText('👥 Xuất thành viên nhóm…').click();
    await page.getByText('Đang bỏ qua 1 bạn bè đã chọn (chỉ nhóm mới có danh sách thành viên).').waitFor();
    core.dialogAnswers.push('/data/xuat');
    await page.getByRole('button', { name: 'Chọn…' }).click();
    await until(async () => (await page.locator('.export-frame input[readonly]').inputValue()) === '/data/xuat', 'the folder');
    let finish;
    core.exportMembersImpl = (a) => new Promise((r) => (finish = () => r({ dir: a.outDir, csv: `${a.outDir}/members_Nhóm Khách Sỉ_2024-01-15_0930.csv`, members: 118, withIds: 110, idOnly: 8, total: 120, restricted: false })));
    await page.getByRole('button', { name: 'Xuất thành viên' }).click();
    await until(() => finish, 'the export call');
    await emit('bridge-event', { accountId: account.id, kind: 'members-progress', payload: { phase: 'ids', done: 45, total: 120 }, t: 1 });
    await until(async () => (await page.locator('.export-progress').textContent()) === 'Đang đọc tên và ID 45/120 thành viên…', 'the progress');
    await shot(page, '38-members-export-running');
    finish();
    await toastIs(page, 'Đã xuất thành viên 1/1 nhóm');
    assert.equal(await page.locator('.export-result div').first().textContent(), 'Nhóm Khách Sỉ · 118 thành viên (nhóm có 120), 110 có ID, 8 chỉ có ID');
    await page.getByRole('button', { name: 'Mở file CSV' }).click();
    await until(() => core.calls.some((c) => c.native === 'open_path'), 'the file opened');
    assert.deepEqual(core.commands('export_group_members').map((c) => c.args), [
      { accountId: account.id, targetId: 'g1', targetName: 'Nhóm Khách Sỉ', outDir: '/data/xuat', withIds: true },
    ]);
    await shot(page, '39-members-export-done');
    assert.deepEqual(errors, []);
  });

  it('runs the friends tab: list, row action, bulk progress and settings', async () => {
    const { core, account, page, emit, errors } = await start((core, acc) => {
      withFriends(core);
      core.addContact(acc.id, { id: 'g1', name: 'Nhóm Khách Sỉ', kind: 'group' });
      core.addFriend(acc.id, { id: 'r1', name: 'Lan Anh', status: 'sent', sentAt: NOW - 3 * 86_400 });
      core.addFriend(acc.id, { id: 'r2', name: 'Minh', status: 'failed', error: 'Người này chặn lời mời' });
      core.addFriend(acc.id, { id: 'r3', name: 'Dũng', status: 'queued', groupId: '', groupName: 'số điện thoại', phone: '0901234567' });
      core.addFriend(acc.id, { id: 'r4', name: '', status: 'accepted', updatedAt: NOW - 86_400 });
    });
    await tab(page, 'Kết bạn');
    await page.locator('.friends-table tr[data-id="r1"]').waitFor();
    assert.equal(await page.locator('.friends-tab .summary').textContent(), 'Hôm nay đã gửi 0/20 · 1 chờ gửi · 1 đang chờ trả lời · 1 đã kết bạn · tự động gửi tắt · tự động thu hồi tắt');
    await page.locator('.preview').filter({ hasText: 'Nguyễn Văn A' }).waitFor();
    await shot(page, '40-friends-tab');

    await page.locator('tr[data-id="r3"] button', { hasText: 'Gửi ngay' }).click();
    await toastIs(page, 'Đã gửi lời mời tới Dũng');
    await until(async () => (await page.locator('tr[data-id="r3"] td').nth(1).evaluate((td) => td.firstChild.textContent)) === 'Đã gửi', 'the row sent');

    await emit('friends-bulk', { accountId: account.id, kind: 'tool', done: 1, total: 2, running: true, note: null });
    await page.locator('.bulk-notice', { hasText: 'Đang thu hồi lời mời do tool gửi: 1/2…' }).waitFor();
    await shot(page, '41-friends-bulk');
    await page.locator('.bulk-notice button', { hasText: 'Dừng' }).click();
    await until(() => core.commands('friend_bulk_cancel').length === 1, 'the stop');
    await emit('friends-bulk', { accountId: account.id, kind: 'tool', done: 1, total: 2, running: false, note: null });
    await page.locator('.bulk-notice').waitFor({ state: 'detached' });

    await page.getByText('Tự động gửi lời mời').click();
    await page.getByLabel('Giãn cách (giây)').fill('5');
    await page.getByLabel('Giãn cách (giây)').blur();
    assert.equal(await page.getByLabel('Giãn cách (giây)').inputValue(), '20');
    await page.getByText('Có thay đổi chưa lưu').waitFor();
    await page.getByRole('button', { name: 'Lưu cài đặt' }).click();
    await toastIs(page, 'Đã lưu. Tool sẽ tự gửi lời mời theo nhịp đã đặt khi cửa sổ Zalo đang mở.');
    assert.equal(core.commands('friend_save_settings')[0].args.settings.gapSecs, 20);
    assert.equal(core.commands('friend_save_settings')[0].args.settings.enabled, true);
    assert.deepEqual(errors, []);
  });
});
