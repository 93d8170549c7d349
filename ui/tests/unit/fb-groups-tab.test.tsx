import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import { GroupsTab } from '../../src/tabs/facebook/GroupsTab';
import { resetFacebookMemory, takeHandover } from '../../src/tabs/facebook/memory';
import { answerDialog, click, dialogText, FbCore, fbAccount, group, mount, settle } from './fb-fixture';

let core: FbCore;
beforeEach(() => {
  core = new FbCore();
  resetFacebookMemory();
});
afterEach(cleanup);

async function open(extra: { showFacebook?: () => void; showCompose?: () => void } = {}) {
  const m = mount(
    <GroupsTab account={fbAccount()} showFacebook={extra.showFacebook ?? (() => {})} showCompose={extra.showCompose ?? (() => {})} />,
  );
  await settle();
  return m;
}

const rowNames = () => [...document.querySelectorAll('.list li:not(.empty) .name')].map((e) => e.textContent);
const byText = (t: string) => screen.getByText(t) as HTMLButtonElement;

describe('groups tab: list', () => {
  it('hides groups of another profile until asked, then tags them; the summary counts', async () => {
    core.groups = [
      group({ name: 'Của tôi' }),
      group({ name: 'Hồ sơ cũ', profileId: 'old' }),
      group({ name: 'Tìm được', source: 'search', joined: false }),
    ];
    await open();
    expect(rowNames()).toEqual(['Của tôi', 'Tìm được']);
    const summary = document.querySelector('.fb-summary')!.textContent!;
    expect(summary).toContain('2 đã tham gia · 1 tìm được · đã tích 0 · đọc lúc ');
    expect(summary).toContain(' · hồ sơ đang dùng: Lan · 1 nhóm đọc dưới hồ sơ khác');
    fireEvent.click(screen.getByLabelText('hiện cả nhóm của hồ sơ khác'));
    await settle();
    expect(rowNames()).toEqual(['Của tôi', 'Hồ sơ cũ', 'Tìm được']);
    const tags = [...document.querySelectorAll('.list li')[1].querySelectorAll('.tag')].map((t) => t.textContent);
    expect(tags[0]).toBe('hồ sơ khác');
    // source buttons: "Tìm được" with its count, no "Từ file"
    expect([...document.querySelectorAll('.seg')[0].querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Tất cả',
      'Đã tham gia',
      'Tìm được (1)',
    ]);
  });

  it('reloads on its own account\'s change event only, and keeps the list when a load fails', async () => {
    core.groups = [group({ name: 'A' })];
    const m = await open();
    core.groups = [group({ name: 'B' })];
    await act(async () => core.transport.emit('fb-groups-changed', { accountId: 'other' }));
    await settle();
    expect(rowNames()).toEqual(['A']);
    core.failures.set('fb_list_groups', 'db: busy');
    await act(async () => core.transport.emit('fb-groups-changed', { accountId: 'f1' }));
    await settle();
    expect(rowNames()).toEqual(['A']);
    expect(m.toast.current()).toBe('db: busy');
    await act(async () => core.transport.emit('fb-groups-changed', { accountId: 'f1' }));
    await settle();
    expect(rowNames()).toEqual(['B']);
  });

  it('removing one row names it and warns about joined groups coming back', async () => {
    core.groups = [group({ name: 'Chợ Tốt' }), group({ name: 'Khác' })];
    const first = core.groups[0].id;
    const m = await open();
    fireEvent.click(document.querySelectorAll('.list li')[0].querySelector('.row-act.danger')!);
    await settle();
    expect(dialogText()).toBe(
      'Xoá 1 nhóm "Chợ Tốt" khỏi danh sách?\n1 nhóm trong đó là nhóm đã tham gia: lần "Đọc từ Facebook" sau sẽ xuất hiện lại.',
    );
    answerDialog(true);
    await settle();
    expect(core.commands('fb_delete_group')).toEqual([{ accountId: 'f1', id: first }]);
    expect(m.toast.current()).toBe('Đã xoá 1 nhóm khỏi danh sách');
  });

  it('removing ticked rows stops at the first failure and keeps the rows done', async () => {
    core.groups = [group({ name: 'A', source: 'search' }), group({ name: 'B', source: 'search' }), group({ name: 'C', source: 'search' })];
    const ids = core.groups.map((g) => g.id);
    const m = await open();
    await click(byText('Chọn 3 đang hiện'));
    await click(byText('Đã tích (3)'));
    core.replies.set('fb_delete_group', (a: { id: string }) => {
      if (a.id === ids[1]) throw 'db: disk full';
      return 1;
    });
    await click(byText('Xoá 3 nhóm khỏi danh sách'));
    expect(dialogText()).toBe('Xoá 3 nhóm đã tích khỏi danh sách?');
    answerDialog(true);
    await settle();
    expect(core.commands('fb_delete_group').map((a) => a.id)).toEqual([ids[0], ids[1]]);
    expect(m.toast.current()).toBe('db: disk full');
    expect(screen.getByText('Đã tích 2 nhóm')).toBeTruthy();
  });
});

describe('groups tab: leaving and composing', () => {
  it('leaving seven groups lists five names, goes on after a failure and counts the groups left', async () => {
    core.groups = Array.from({ length: 8 }, (_, i) => group({ name: `N${i + 1}`, profileId: i === 7 ? 'old' : 'me' }));
    const other = core.groups[7];
    const m = await open();
    fireEvent.click(screen.getByLabelText('hiện cả nhóm của hồ sơ khác'));
    await click(byText('Chọn 8 đang hiện'));
    await click(byText('Đã tích (8)'));
    core.replies.set('fb_leave_group', (a: { groupId: string }) => {
      if (a.groupId === core.groups[2].id) throw 'Không thấy nút Rời nhóm';
      return { left: a.groupId !== core.groups[4].id };
    });
    await click(byText('Rời 8 nhóm trên Facebook'));
    expect(dialogText()).toBe(
      'Rời 7 nhóm trên Facebook?\n• N1\n• N2\n• N3\n• N4\n• N5\n… và 2 nhóm nữa\n\nMỗi nhóm mất vài giây; rời xong muốn vào lại phải xin tham gia như người mới.',
    );
    answerDialog(true);
    await settle();
    const sent = core.commands('fb_leave_group');
    expect(sent.length).toBe(7);
    expect(sent.some((a) => a.groupId === other.id)).toBe(false);
    expect(sent[0]).toEqual({ accountId: 'f1', groupId: core.groups[0].id, dryRun: false });
    expect(m.toast.current()).toBe('Đã rời 5/7 nhóm');
  });

  it('the ticked pane calls a group public or private only when it is known to be', async () => {
    core.groups = [
      group({ name: 'A' }),
      group({ name: 'B', joined: false }),
      group({ name: 'C', joined: false, privacy: 'private' }),
      group({ name: 'D', joined: false, privacy: 'unknown', source: 'import' }),
    ];
    await open();
    await click(byText('Chọn 4 đang hiện'));
    await click(byText('Đã tích (4)'));
    expect(document.querySelector('.compose small')!.textContent).toBe(
      '1 đã tham gia · 1 công khai chưa tham gia · 1 riêng tư chưa tham gia · 1 chưa rõ công khai hay riêng tư',
    );
  });

  it('hands the ticked rows to the compose tab', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' })];
    const showCompose = vi.fn();
    await open({ showCompose });
    fireEvent.click(screen.getByText('B'));
    await click(byText('Đã tích (1)'));
    await click(byText('✍ Soạn bài cho 1 nhóm này'));
    expect(showCompose).toHaveBeenCalledTimes(1);
    expect(takeHandover('f1')).toEqual([core.groups[1].id]);
    expect(takeHandover('f1')).toBeUndefined();
  });

  it('opening a group moves the page and shows the Facebook tab', async () => {
    core.groups = [group({ name: 'A', url: 'https://www.facebook.com/groups/a' })];
    const showFacebook = vi.fn();
    await open({ showFacebook });
    await click(document.querySelector('.list li .row-act')!);
    expect(core.commands('zalo_call')).toEqual([
      { accountId: 'f1', method: 'navigate', params: { url: 'https://www.facebook.com/groups/a' }, timeoutMs: null },
    ]);
    expect(showFacebook).toHaveBeenCalled();
  });
});

describe('groups tab: reading from Facebook', () => {
  it('sync replaces the list and counts the joined rows', async () => {
    core.replies.set('fb_sync_groups', [group({ name: 'X' }), group({ name: 'Y' }), group({ name: 'Z', source: 'search' })]);
    const m = await open();
    await click(byText('Đọc từ Facebook'));
    expect(rowNames()).toEqual(['X', 'Y', 'Z']);
    expect(m.toast.current()).toBe('Đã đọc 2 nhóm đã tham gia từ Facebook.');
  });

  it('details: counts groups lacking them, follows progress, and disappears when none is left', async () => {
    core.groups = [group({ privacy: 'unknown' }), group({ members: '' }), group({ members: null }), group()];
    core.hold('fb_enrich_groups');
    const m = await open();
    await click(byText('ⓘ Đọc chi tiết 3 nhóm thiếu thông tin'));
    expect(core.commands('fb_enrich_groups')).toEqual([{ accountId: 'f1', ids: [] }]);
    expect(screen.getByText('Đang đọc…')).toBeTruthy();
    await act(async () => core.transport.emit('fb-enrich-progress', { accountId: 'f1', done: 1, total: 3, name: 'Hội những người thích đọc sách cũ' }));
    expect(screen.getByText('Đang đọc 2/3: Hội những người thích đọ…')).toBeTruthy();
    await act(async () => core.transport.emit('fb-enrich-progress', { accountId: 'zz', done: 0, total: 9, name: 'khác' }));
    expect(screen.getByText('Đang đọc 2/3: Hội những người thích đọ…')).toBeTruthy();
    core.groups = core.groups.map((g) => ({ ...g, privacy: 'public', members: '5K' }));
    core.release('fb_enrich_groups', 3);
    await settle();
    expect(m.toast.current()).toBe('Đã đọc thông tin 3 nhóm.');
    await act(async () => core.transport.emit('fb-groups-changed', { accountId: 'f1' }));
    await settle();
    expect(screen.queryByText(/Đọc chi tiết/)).toBeNull();
  });

  it('an enrichment that finds nothing says so', async () => {
    core.groups = [group({ privacy: 'unknown' })];
    core.replies.set('fb_enrich_groups', 0);
    const m = await open();
    await click(byText('ⓘ Đọc chi tiết 1 nhóm thiếu thông tin'));
    expect(m.toast.current()).toBe('Không có nhóm nào cần đọc thêm.');
  });
});

describe('groups tab: search', () => {
  const found = (fbId: string, privacy: string, extra = {}) => ({
    fbId, name: `Kết quả ${fbId}`, url: `https://www.facebook.com/groups/${fbId}`, privacy, members: '3K', joined: false, pending: false, ...extra,
  });

  it('pre-ticks public results not yet listed, tags listed ones, and adds the ticked records as received', async () => {
    core.groups = [group({ fbId: 'L1', name: 'Đã có sẵn' })];
    core.replies.set('fb_search_groups', [found('P1', 'public'), found('P2', 'private'), found('L1', 'public'), found('P3', 'unknown')]);
    core.replies.set('fb_add_groups', { found: 2, added: 1, ids: ['new1', core.groups[0].id] });
    const m = await open();
    const kw = screen.getByPlaceholderText('vd: spa hà nội');
    fireEvent.input(kw, { target: { value: '  spa hà nội ' } });
    fireEvent.keyDown(kw, { key: 'Enter' });
    await settle();
    expect(core.commands('fb_search_groups')).toEqual([{ accountId: 'f1', keyword: 'spa hà nội', limit: 100 }]);
    expect(m.toast.current()).toBe('Tìm được 4 nhóm cho "spa hà nội". Tích rồi bấm "Thêm vào danh sách".');
    const rows = [...document.querySelectorAll('.fb-results li')];
    expect(rows.map((r) => (r.querySelector('input') as HTMLInputElement).checked)).toEqual([true, false, false, true]);
    expect(rows[2].textContent).toContain('đã có');
    // a result whose privacy is not known is not called public
    expect(rows.map((r) => [...r.querySelectorAll('.tag')].map((t) => t.textContent)[0])).toEqual(['công khai', 'riêng tư', 'công khai', '3K tv']);
    expect(document.querySelector('.fb-results small')!.textContent).toBe(
      '4 kết quả · 2 công khai · 1 riêng tư · 1 chưa rõ · 1 đã có trong danh sách · đã tích 2',
    );
    await click(byText('Thêm 2 nhóm vào danh sách'));
    expect(core.commands('fb_add_groups')).toEqual([{ accountId: 'f1', groups: [found('P1', 'public'), found('P3', 'unknown')] }]);
    expect(m.toast.current()).toBe('Đã thêm 1 nhóm mới vào danh sách (1 nhóm đã có).');
    expect(screen.getByText(/^Đã tích 1 nhóm$/)).toBeTruthy(); // the listed row; "new1" arrives with the reload
  });

  it('results that are all private tick nothing', async () => {
    core.replies.set('fb_search_groups', [found('A', 'private'), found('B', 'private')]);
    await open();
    fireEvent.input(screen.getByPlaceholderText('vd: spa hà nội'), { target: { value: 'kín' } });
    await click(byText('Tìm nhóm'));
    expect(document.querySelectorAll('.fb-results li input:checked').length).toBe(0);
    expect((screen.getByText('Thêm nhóm vào danh sách') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a search outlives the tab: reopening shows it running, then its results and message', async () => {
    core.hold('fb_search_groups');
    const first = await open();
    fireEvent.input(screen.getByPlaceholderText('vd: spa hà nội'), { target: { value: 'cà phê' } });
    await click(byText('Tìm nhóm'));
    expect(screen.getByText('Đang tìm trên Facebook… bạn có thể sang tab khác, kết quả vẫn về đây.')).toBeTruthy();
    first.unmount();
    const second = await open();
    expect(screen.getByText('Đang tìm trên Facebook… bạn có thể sang tab khác, kết quả vẫn về đây.')).toBeTruthy();
    expect((screen.getByPlaceholderText('vd: spa hà nội') as HTMLInputElement).value).toBe('cà phê');
    core.release('fb_search_groups', [found('C1', 'public')]);
    await settle();
    expect(second.toast.current()).toBe('Tìm được 1 nhóm cho "cà phê". Tích rồi bấm "Thêm vào danh sách".');
    expect(document.querySelectorAll('.fb-results li input:checked').length).toBe(1);
    expect(first.toast.current()).toBeNull();
  });

  it('a failure recorded while the tab was closed shows when it opens again', async () => {
    core.hold('fb_search_groups');
    const first = await open();
    fireEvent.input(screen.getByPlaceholderText('vd: spa hà nội'), { target: { value: 'x' } });
    await click(byText('Tìm nhóm'));
    first.unmount();
    core.release('fb_search_groups', 'Facebook chưa đăng nhập', true);
    await settle();
    expect(first.toast.current()).toBeNull();
    const again = await open();
    expect(again.toast.current()).toBe('Facebook chưa đăng nhập');
    expect(document.querySelector('.fb-results')).toBeNull();
    expect((byText('Tìm nhóm')).disabled).toBe(false);
    // shown once: the next openings are quiet
    again.unmount();
    const third = await open();
    expect(third.toast.current()).toBeNull();
  });

  it('a failure shown while the tab is open is not shown again at the next opening', async () => {
    core.hold('fb_search_groups');
    const first = await open();
    fireEvent.input(screen.getByPlaceholderText('vd: spa hà nội'), { target: { value: 'x' } });
    await click(byText('Tìm nhóm'));
    core.release('fb_search_groups', 'Facebook chưa đăng nhập', true);
    await settle();
    expect(first.toast.current()).toBe('Facebook chưa đăng nhập');
    first.unmount();
    const again = await open();
    expect(again.toast.current()).toBeNull();
    expect((screen.getByPlaceholderText('vd: spa hà nội') as HTMLInputElement).value).toBe('x');
  });

  it('a blank keyword on Enter asks for one and sends nothing', async () => {
    const m = await open();
    fireEvent.keyDown(screen.getByPlaceholderText('vd: spa hà nội'), { key: 'Enter' });
    expect(m.toast.current()).toBe('Nhập từ khoá tìm nhóm');
    expect(core.commands('fb_search_groups')).toEqual([]);
  });
});

describe('groups tab: CSV', () => {
  it('import ticks the new rows and filters to the file rows; export names the file and reveals it', async () => {
    core.groups = [group({ name: 'Trong file', source: 'import', joined: false }), group({ name: 'Đã tham gia' })];
    core.replies.set('fb_import_groups', { found: 3, added: 1, ids: [core.groups[0].id] });
    core.replies.set('fb_export_groups', 'C:\\Users\\lan\\Desktop\\nhom_FB Shop_2026-12-17_1200.csv');
    core.dialogAnswers = ['C:\\nhom.csv', 'C:\\Users\\lan\\Desktop'];
    const m = await open();
    await click(byText('📥 Nhập CSV…'));
    expect(core.commands('fb_import_groups')).toEqual([{ accountId: 'f1', path: 'C:\\nhom.csv' }]);
    expect(m.toast.current()).toBe('Đọc được 3 nhóm trong file, 1 nhóm mới; đã tích sẵn.');
    expect(screen.getByText('Đã tích 1 nhóm')).toBeTruthy();
    await click(byText('Thêm nhóm'));
    expect(rowNames()).toEqual(['Trong file']);
    await click(byText('📄 Xuất CSV…'));
    expect(core.commands('fb_export_groups')).toEqual([{ accountId: 'f1', outDir: 'C:\\Users\\lan\\Desktop' }]);
    expect(m.toast.current()).toBe('Đã xuất 2 nhóm ra nhom_FB Shop_2026-12-17_1200.csv');
    expect(core.natives.map((n) => n.cmd)).toEqual(['open_file', 'choose_folder', 'reveal_path']);
  });

  it('a cancelled picker sends nothing', async () => {
    core.groups = [group()];
    await open();
    await click(byText('📥 Nhập CSV…'));
    await click(byText('📄 Xuất CSV…'));
    expect(core.calls.filter((c) => c.cmd !== 'fb_list_groups')).toEqual([]);
  });
});
