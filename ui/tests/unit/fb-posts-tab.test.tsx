import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import { PostsTab } from '../../src/tabs/facebook/PostsTab';
import { answerDialog, click, dialogText, FbCore, fbAccount, mount, post, settle } from './fb-fixture';

let core: FbCore;
beforeEach(() => {
  core = new FbCore();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function open(showFacebook: () => void = () => {}) {
  const m = mount(<PostsTab account={fbAccount()} showFacebook={showFacebook} />);
  await settle();
  return m;
}

const rows = () => [...document.querySelectorAll('tr.job-row')] as HTMLTableRowElement[];
const tick = (i: number) => fireEvent.click(rows()[i].querySelector('input')!);
const btn = (t: string | RegExp) => screen.getByText(t) as HTMLButtonElement;

describe('posts tab: loading and layout', () => {
  it('asks for 2000 posts and the state; with no campaign the post view stands alone', async () => {
    await open();
    expect(core.commands('fb_list_posts')).toEqual([{ accountId: 'f1', limit: 2000 }]);
    expect(core.commands('fb_scheduler_info')).toEqual([{ accountId: 'f1' }]);
    expect(document.querySelector('.jobs-split')!.className).toBe('jobs-split single');
    expect(screen.getByText('Chưa có bài nào. Vào tab Đăng bài, tích nhóm, soạn bài rồi Đăng ngay hoặc Lên lịch.')).toBeTruthy();
  });

  it('reloads on any "fb-posts-changed" and every 10 s; a failed load keeps what was shown', async () => {
    vi.useFakeTimers({ toFake: ['setInterval'] });
    core.posts = [post({ groupName: 'Nhóm A' })];
    const m = await open();
    expect(rows().length).toBe(1);
    core.posts.push(post({ groupName: 'Nhóm B' }));
    await act(async () => core.transport.emit('fb-posts-changed', {}));
    await settle();
    expect(rows().length).toBe(2);
    core.failures.set('fb_list_posts', 'db: locked');
    core.posts = [];
    vi.advanceTimersByTime(10_000);
    await settle();
    expect(rows().length).toBe(2);
    expect(m.toast.current()).toBe('db: locked');
    vi.advanceTimersByTime(10_000);
    await settle();
    expect(rows().length).toBe(0);
  });

  it('shows every notice line that holds and the summary with today\'s count', async () => {
    core.info = { paused: true, quietNow: true, dailyCap: 3, postedToday: 3, capped: true, queued: 1, nextRunAt: null, busy: true };
    core.posts = [post({ status: 'queued' }), post({ status: 'failed', error: 'Lỗi mạng\nchi tiết' })];
    await open();
    expect([...document.querySelectorAll('.notice div')].map((d) => d.textContent)).toEqual([
      '⏸ Lịch đăng của "FB Shop" đang tạm dừng, bài chưa đăng sẽ chờ.',
      '🌙 Đang trong khung giờ im lặng, bài sẽ đăng khi hết giờ. Đổi ở tab Cài đặt → Giờ đăng an toàn.',
      '🚦 Đã đăng đủ 3 bài hôm nay, phần còn lại chờ sang ngày mai.',
      '⏳ Cửa sổ Facebook của tài khoản đang được dùng (đăng bài / đọc nhóm / tìm nhóm); việc khác xếp hàng chờ tới lượt.',
    ]);
    expect(document.querySelector('.jobs-summary')!.textContent).toBe('1 chờ · 0 đã đăng · 1 lỗi / bỏ qua · hôm nay 3/3 bài');
    expect(screen.getByText('Hôm nay: 3/3')).toBeTruthy();
    // the first line of the error, on a line of its own under the row
    expect(rows()[1].nextElementSibling!.textContent).toBe('Lỗi mạng');
  });

  it('pausing sends back the whole settings record with only the flag flipped', async () => {
    await open();
    await click(btn('⏸ Tạm dừng đăng'));
    expect(core.commands('save_account_settings')).toEqual([
      { accountId: 'f1', settings: { schedulerPaused: true, fbUserAgent: 'android4', fbDailyCap: 50, dailyCap: 150 } },
    ]);
  });
});

describe('posts tab: campaigns', () => {
  it('a post without a batch forms its own campaign; choosing one filters the table and offers its actions', async () => {
    core.posts = [
      post({ batchId: null, text: 'Bài lẻ', createdAt: 500 }),
      post({ batchId: 'b1', text: 'Khuyến mãi', status: 'failed', createdAt: 100 }),
      post({ batchId: 'b1', text: 'Khuyến mãi', status: 'skipped', createdAt: 100 }),
      post({ batchId: 'b1', text: 'Khuyến mãi', status: 'queued', createdAt: 100 }),
    ];
    await open();
    const names = [...document.querySelectorAll('.batch .name')].map((e) => e.textContent);
    expect(names).toEqual(['Bài lẻ', 'Khuyến mãi']);
    await click(screen.getByText('Khuyến mãi', { selector: '.name' }));
    expect(rows().length).toBe(3);
    expect(document.querySelector('.jobs-summary')!.textContent!.startsWith('Chiến dịch "Khuyến mãi": 1 chờ · 0 đã đăng · 2 lỗi / bỏ qua')).toBe(true);
    expect(btn('Thử lại 2 lỗi / bỏ qua')).toBeTruthy();
    await click(btn('Huỷ 1 chờ'));
    expect(dialogText()).toBe('Huỷ 1 bài chờ của chiến dịch "Khuyến mãi"?');
    // the action is itself a cancel: the other button does not say "Huỷ" too
    expect([...document.querySelectorAll('.modal-actions button')].map((b) => b.textContent)).toEqual(['Không huỷ', 'Huỷ bài']);
    answerDialog(true);
    await settle();
    expect(core.commands('fb_cancel_post')).toEqual([{ id: core.posts[3].id }]);
    // clicking the chosen campaign again shows every post
    await click(screen.getByText('Khuyến mãi', { selector: '.name' }));
    expect(rows().length).toBe(4);
  });

  it('a chosen campaign that disappears is forgotten on the next load', async () => {
    core.posts = [post({ batchId: 'b1', text: 'Một' }), post({ batchId: 'b2', text: 'Hai' })];
    await open();
    await click(screen.getByText('Một', { selector: '.name' }));
    expect(rows().length).toBe(1);
    core.posts = [core.posts[1]];
    await act(async () => core.transport.emit('fb-posts-changed', { accountId: 'f1' }));
    await settle();
    expect(document.querySelector('.batch.all.active')).toBeTruthy();
    expect(rows().length).toBe(1);
  });
});

describe('posts tab: actions', () => {
  it('retrying a selection with skipped posts asks first; cancelling sends nothing; then the replies are added up', async () => {
    core.posts = [post({ status: 'skipped' }), post({ status: 'failed' }), post({ status: 'posted' }), post({ status: 'posting' })];
    core.replies.set('fb_post_now', (a: { id: string }) => (a.id === core.posts[1].id ? 1 : 0));
    const m = await open();
    [0, 1, 2, 3].forEach(tick);
    await settle();
    await click(btn('▶ Đăng ngay đã chọn (2)'));
    expect(dialogText()).toBe('1 bài đã bị bỏ qua vì nhóm không cho đăng; thử lại vẫn có thể bị bỏ qua. Tiếp tục?');
    expect(document.querySelectorAll('.modal-actions button')[1].className).toBe('primary');
    answerDialog(false);
    await settle();
    expect(core.commands('fb_post_now')).toEqual([]);
    await click(btn('▶ Đăng ngay đã chọn (2)'));
    answerDialog(true);
    await settle();
    expect(core.commands('fb_post_now')).toEqual([{ id: core.posts[0].id }, { id: core.posts[1].id }]);
    expect(m.toast.current()).toBe(
      'Đã đưa 1 bài lên đầu hàng, vòng lặp sẽ đăng trong vài giây (tôn trọng giờ im lặng / hạn mức)',
    );
  });

  it('post now while paused says so; nothing runnable is refused', async () => {
    core.info.paused = true;
    core.posts = [post({ status: 'queued' }), post({ status: 'posted', postUrl: 'https://www.facebook.com/groups/1/posts/9' })];
    const showFacebook = vi.fn();
    const m = await open(showFacebook);
    await click(rows()[0].querySelector('td:last-child button')!);
    expect(m.toast.current()).toBe('Đã đưa 1 bài lên đầu hàng, nhưng lịch đang tạm dừng — bấm "Tiếp tục đăng" để đăng');
    await click(btn('Xem bài'));
    expect(core.commands('zalo_call')).toEqual([
      { accountId: 'f1', method: 'navigate', params: { url: 'https://www.facebook.com/groups/1/posts/9' }, timeoutMs: null },
    ]);
    expect(showFacebook).toHaveBeenCalled();
  });

  it('"Xoá tất cả" with a post being posted deletes the others and leaves it; a failure stops the loop', async () => {
    core.posts = [post({ status: 'posted' }), post({ status: 'posting' }), post({ status: 'failed' }), post({ status: 'cancelled' })];
    const ids = core.posts.map((p) => p.id);
    const m = await open();
    await click(btn('Xoá tất cả'));
    expect(dialogText()).toBe(
      'Xoá 3 bài trong toàn bộ lịch khỏi lịch sử? Bài đã lên Facebook không bị xoá; bài đang chờ sẽ không được đăng nữa.',
    );
    answerDialog(true);
    await settle();
    expect(core.commands('fb_delete_post').map((a) => a.id)).toEqual([ids[0], ids[2], ids[3]]);
    expect(m.toast.current()).toBe('Đã xoá 3 bài');

    core.calls = [];
    core.replies.set('fb_delete_post', (a: { id: string }) => {
      if (a.id === ids[2]) throw 'db: disk I/O error';
      return 1;
    });
    await click(btn('Xoá tất cả'));
    answerDialog(true);
    await settle();
    expect(core.commands('fb_delete_post').map((a) => a.id)).toEqual([ids[0], ids[2]]);
    expect(m.toast.current()).toBe('db: disk I/O error');
  });

  it('a row\'s buttons follow its status; one in posting can be cancelled or deleted, and a refusal is shown', async () => {
    const cases: [string, string[]][] = [
      ['queued', ['Đăng ngay', 'Huỷ']],
      ['posting', ['Huỷ', 'Xoá']],
      ['posted', ['Xem bài', 'Xoá']],
      ['failed', ['Thử lại', 'Xoá']],
      ['cancelled', ['Thử lại', 'Xoá']],
    ];
    core.posts = cases.map(([status]) => post({ status, postUrl: status === 'posted' ? 'https://fb/p/1' : null }));
    const m = await open();
    expect(rows().map((r) => [...r.querySelectorAll('td:last-child button')].map((b) => b.textContent))).toEqual(cases.map(([, b]) => b));
    const posting = core.posts[1].id;
    const rowButton = (t: string) => [...rows()[1].querySelectorAll('button')].find((b) => b.textContent === t)!;
    await click(rowButton('Huỷ'));
    expect(dialogText()).toBe('Huỷ 1 bài chờ này?');
    answerDialog(true);
    await settle();
    expect(core.commands('fb_cancel_post')).toEqual([{ id: posting }]);
    expect(m.toast.current()).toBe('Đã huỷ 1 bài');
    // a post already at its page: the core refuses the delete with its reason
    core.failures.set('fb_delete_post', 'Bài đang được đăng, chờ xong rồi xoá');
    await click(rowButton('Xoá'));
    answerDialog(true);
    await settle();
    expect(core.commands('fb_delete_post')).toEqual([{ id: posting }]);
    expect(m.toast.current()).toBe('Bài đang được đăng, chờ xong rồi xoá');
  });

  it('the "lỗi / bỏ qua" delete names its count; cancel with nothing queued is refused', async () => {
    core.posts = [post({ status: 'failed' }), post({ status: 'skipped' }), post({ status: 'posted' })];
    const m = await open();
    await click(btn('Xoá lỗi'));
    expect(dialogText()!.startsWith('Xoá 2 bài lỗi / bỏ qua (2) khỏi lịch sử?')).toBe(true);
    answerDialog(false);
    await settle();
    tick(2);
    await settle();
    expect(btn('Huỷ chờ đã chọn (0)').disabled).toBe(true);
    expect(btn('Xoá đã chọn (1)').disabled).toBe(false);
    void m;
  });

  it('a row opens its detail; the error copies as group, address and error', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    core.posts = [
      post({ status: 'failed', text: 'Chào {name}', groupName: 'Chợ', groupUrl: 'https://fb/g', error: 'Hết thời gian\nở bước 3', attempts: 2 }),
    ];
    const m = await open();
    await click(rows()[0].children[2]);
    const detail = document.querySelector('.job-detail')!.textContent!;
    expect(detail).toContain('Nội dung mẫu');
    expect(detail).toContain('· đã thử lại 2 lần');
    expect(detail).toContain('Đăng dưới tên: Lan');
    expect(document.querySelector('.job-detail pre.err')!.textContent).toBe('Hết thời gian\nở bước 3');
    await click(btn('sao chép'));
    expect(writeText).toHaveBeenCalledWith('Chợ\nhttps://fb/g\nHết thời gian\nở bước 3');
    expect(m.toast.current()).toBe('Đã sao chép lỗi');
    writeText.mockRejectedValueOnce(new Error('denied'));
    await click(btn('sao chép'));
    expect(m.toast.current()).toBe('Không sao chép được');
    expect(rows()[0].textContent).toContain('lỗi · thử lại 2');
  });
});
