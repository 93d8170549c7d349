import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, screen } from '@testing-library/preact';
import { clearDrafts } from '../../src/lib/draft';
import { ComposeTab } from '../../src/tabs/facebook/ComposeTab';
import { resetFacebookMemory, setHandover } from '../../src/tabs/facebook/memory';
import { answerDialog, click, dialogText, FbCore, fbAccount, group, mount, NOW, settle } from './fb-fixture';

let core: FbCore;
beforeEach(() => {
  core = new FbCore();
  resetFacebookMemory();
  clearDrafts('fbcompose:');
});
afterEach(cleanup);

async function open(showPosts: () => void = () => {}) {
  const m = mount(<ComposeTab account={fbAccount()} showFacebook={() => {}} showPosts={showPosts} />);
  await settle();
  return m;
}

const textarea = () => document.querySelector('textarea') as HTMLTextAreaElement;
const checked = () => [...document.querySelectorAll('.list li input:checked')].map((i) => i.closest('li')!.querySelector('.name')!.textContent);
const btn = (t: string) => screen.getByText(t) as HTMLButtonElement;
const numbers = () => [...document.querySelectorAll('input[type=number]')] as HTMLInputElement[];

describe('compose tab: ticks and draft', () => {
  it('a hand-over replaces the remembered ticks; a later visit keeps the ticks of then', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' }), group({ name: 'C' })];
    const [a, b, c] = core.groups.map((g) => g.id);
    const first = await open();
    fireEvent.click(screen.getByText('A'));
    fireEvent.input(textarea(), { target: { value: 'Bài nháp' } });
    first.unmount();
    setHandover('f1', [b, c]);
    const second = await open();
    expect(checked()).toEqual(['B', 'C']);
    expect(textarea().value).toBe('Bài nháp');
    fireEvent.click(screen.getByText('C'));
    second.unmount();
    await open();
    expect(checked()).toEqual(['B']);
    void a;
  });

  it('hint and heading follow ticks, gap and extra wait', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' }), group({ name: 'C' })];
    await open();
    expect(document.querySelector('.fb-hint')!.textContent).toBe('Mỗi nhóm cách nhau 45–65 phút.');
    await click(btn('Chọn 3 đang hiện'));
    expect(screen.getByText('Đăng từ "FB Shop" vào 3 nhóm')).toBeTruthy();
    expect(document.querySelector('.fb-hint')!.textContent).toBe('Mỗi nhóm cách nhau 45–65 phút; 3 nhóm xong sau khoảng 110 phút.');
    // the hint follows each keystroke; the field keeps what is typed until it is left
    fireEvent.input(numbers()[1], { target: { value: '' } });
    expect(numbers()[1].value).toBe('');
    expect(document.querySelector('.fb-hint')!.textContent).toBe('Mỗi nhóm cách nhau 45 phút; 3 nhóm xong sau khoảng 90 phút.');
    fireEvent.change(numbers()[1]);
    expect(numbers()[1].value).toBe('0');
    fireEvent.input(numbers()[0], { target: { value: '2.7' } });
    fireEvent.input(numbers()[1], { target: { value: '5' } });
    expect(document.querySelector('.fb-hint')!.textContent).toBe('Mỗi nhóm cách nhau 2–7 phút; 3 nhóm xong sau khoảng 9 phút.');
    fireEvent.input(numbers()[0], { target: { value: '-4' } });
    expect(numbers()[0].value).toBe('-4');
    fireEvent.change(numbers()[0]);
    expect(numbers()[0].value).toBe('1');
  });

  it('a cleared field takes the number typed next, not the minimum in front of it', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' })];
    await open();
    await click(btn('Chọn 2 đang hiện'));
    const gap = numbers()[0];
    fireEvent.input(gap, { target: { value: '' } });
    // the next keystrokes add to what the field shows
    fireEvent.input(gap, { target: { value: `${gap.value}30` } });
    fireEvent.change(gap);
    expect(gap.value).toBe('30');
    expect(document.querySelector('.fb-hint')!.textContent).toBe('Mỗi nhóm cách nhau 30–50 phút; 2 nhóm xong sau khoảng 40 phút.');
  });

  it('a ticked group of another profile counts even while hidden, and is announced as skipped', async () => {
    core.groups = [
      group({ name: 'A' }),
      group({ name: 'B' }),
      group({ name: 'C', lastPostedAt: NOW - 86_400 }),
      group({ name: 'Khác', profileId: 'old' }),
      group({ name: 'Công khai chưa vào', joined: false }),
      // read from a list without details: not known to be public
      group({ name: 'Chưa rõ 1', joined: false, privacy: 'unknown', source: 'import' }),
      group({ name: 'Chưa rõ 2', joined: false, privacy: 'unknown', source: 'search' }),
    ];
    setHandover('f1', core.groups.map((g) => g.id));
    await open();
    expect(checked()).toEqual(['A', 'B', 'C', 'Công khai chưa vào', 'Chưa rõ 1', 'Chưa rõ 2']);
    const summary = document.querySelector('.fb-summary')!.textContent!;
    expect(summary).toBe('6 nhóm của "Lan" · đã tích 7 · 1 sẽ bị bỏ qua' + 'hiện cả 1 nhóm của hồ sơ khác');
    expect([...document.querySelectorAll('.notice div')].map((d) => d.textContent)).toEqual([
      '1 nhóm đã được đăng trong 7 ngày gần đây.',
      '1 nhóm sẽ bị bỏ qua (riêng tư chưa tham gia / không cho đăng / 1 đọc dưới hồ sơ khác).',
      '1 nhóm công khai chưa tham gia: tool bấm Tham gia trước khi đăng, cần duyệt thì bỏ qua.',
      '2 nhóm chưa tham gia, chưa rõ công khai hay riêng tư: tool xem trang nhóm trước khi đăng, riêng tư thì bỏ qua, còn lại bấm Tham gia (cần duyệt thì bỏ qua).',
    ]);
    expect(screen.getByText('Đăng từ "FB Shop" vào 7 nhóm')).toBeTruthy();
  });

  it('images: adds new paths only, keeps the first ten, lists file names', async () => {
    core.groups = [group()];
    const paths = Array.from({ length: 12 }, (_, i) => `C:\\ảnh\\h${i}.jpg`);
    core.dialogAnswers = [[paths[0], paths[1]], [paths[1], ...paths.slice(2)]];
    await open();
    await click(btn('🖼 Thêm ảnh (0/10)'));
    await click(btn('🖼 Thêm ảnh (2/10)'));
    expect(btn('🖼 Thêm ảnh (10/10)').disabled).toBe(true);
    expect([...document.querySelectorAll('.img-list .grow')].map((e) => e.textContent)).toEqual(paths.slice(0, 10).map((_, i) => `h${i}.jpg`));
    expect(core.natives[0].args).toEqual({ multiple: true, filters: [{ name: 'Ảnh', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'] }] });
    await click(btn('Xoá ảnh (10)'));
    expect(document.querySelector('.img-list')).toBeNull();
  });
});

describe('compose tab: queueing', () => {
  it('"Đăng ngay" with one group confirms without a gap part, sends now, clears the draft and shows the posts', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' })];
    core.replies.set('fb_schedule_posts', [{ id: 'p1' }]);
    const showPosts = vi.fn();
    let m = await open(showPosts);
    fireEvent.click(screen.getByText('A'));
    fireEvent.input(textarea(), { target: { value: '{Chào|Hi} cả nhà' } });
    await click(btn('Đăng ngay'));
    expect(dialogText()).toBe('Đăng ngay vào 1 nhóm?');
    // a reload while the dialog is open: the ticks of the moment of confirming count
    fireEvent.click(screen.getByText('B'));
    answerDialog(true);
    await settle();
    const [sent] = core.commands('fb_schedule_posts');
    expect(sent).toMatchObject({ accountId: 'f1', groupIds: [core.groups[0].id, core.groups[1].id], text: '{Chào|Hi} cả nhà', images: [], gapMin: 45, jitterMin: 20 });
    expect(Math.abs((sent.startAt as number) - Math.floor(Date.now() / 1000))).toBeLessThan(5);
    expect(m.toast.current()).toBe('Đã xếp 1 bài, bài đầu đăng trong vài giây (tôn trọng giờ im lặng / hạn mức). Theo dõi ở tab Lịch đăng.');
    expect(showPosts).toHaveBeenCalledTimes(1);
    m.unmount();
    m = await open();
    expect(textarea().value).toBe('');
    expect(checked()).toEqual([]);
  });

  it('"Lên lịch" reads the local start, cancelling sends nothing, a bad start is refused', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' })];
    core.replies.set('fb_schedule_posts', [{ id: 'p1' }, { id: 'p2' }]);
    const m = await open();
    await click(btn('Chọn 2 đang hiện'));
    fireEvent.input(textarea(), { target: { value: 'Xin chào' } });
    const when = document.querySelector('input[type=datetime-local]') as HTMLInputElement;
    fireEvent.input(when, { target: { value: '2030-01-02T09:30' } });
    await click(btn('Lên lịch'));
    const start = Math.floor(new Date('2030-01-02T09:30').getTime() / 1000);
    expect(dialogText()).toContain('Lên lịch đăng vào 2 nhóm, bắt đầu ');
    expect(dialogText()).toContain(', mỗi nhóm cách 45–65 phút (xong sau khoảng 55 phút)?');
    answerDialog(false);
    await settle();
    expect(core.commands('fb_schedule_posts')).toEqual([]);

    fireEvent.input(when, { target: { value: '' } });
    await click(btn('Lên lịch'));
    expect(m.toast.current()).toBe('Giờ bắt đầu không hợp lệ');
    expect(dialogText()).toBeNull();

    fireEvent.input(when, { target: { value: '2030-01-02T09:30' } });
    await click(btn('Lên lịch'));
    answerDialog(true);
    await settle();
    expect(core.commands('fb_schedule_posts')[0].startAt).toBe(start);
    expect(m.toast.current()).toBe('Đã xếp 2 bài vào lịch. Theo dõi ở tab Lịch đăng.');
  });

  it('a failed queueing keeps the draft, the ticks and the tab', async () => {
    core.groups = [group({ name: 'A' })];
    core.failures.set('fb_schedule_posts', 'Không thấy file ảnh C:\\x.png');
    const showPosts = vi.fn();
    const m = await open(showPosts);
    fireEvent.click(screen.getByText('A'));
    fireEvent.input(textarea(), { target: { value: 'Nội dung' } });
    await click(btn('Đăng ngay'));
    answerDialog(true);
    await settle();
    expect(m.toast.current()).toBe('Không thấy file ảnh C:\\x.png');
    expect(showPosts).not.toHaveBeenCalled();
    expect(textarea().value).toBe('Nội dung');
    expect(checked()).toEqual(['A']);
    expect(btn('Đăng ngay').disabled).toBe(false);
  });

  it('buttons stay disabled without ticks or content; blank text is no content', async () => {
    core.groups = [group({ name: 'A' })];
    await open();
    fireEvent.input(textarea(), { target: { value: '   \n ' } });
    expect(btn('Đăng ngay').disabled).toBe(true);
    fireEvent.click(screen.getByText('A'));
    expect(btn('Lên lịch').disabled).toBe(true);
    expect(btn('Thử khô').disabled).toBe(true);
    fireEvent.input(textarea(), { target: { value: 'x' } });
    expect(btn('Lên lịch').disabled).toBe(false);
  });
});

describe('compose tab: dry run', () => {
  it('offered with exactly one tick; shows the summary or the done text; the draft stays', async () => {
    core.groups = [group({ name: 'A' }), group({ name: 'B' })];
    core.replies.set('fb_create_post', { status: 'dry_run', error: 'Đã gõ 12 ký tự, gắn 0 ảnh' });
    const m = await open();
    fireEvent.input(textarea(), { target: { value: 'Chào {name}' } });
    expect(screen.queryByText('Thử khô')).toBeNull();
    fireEvent.click(screen.getByText('B'));
    await click(btn('Thử khô'));
    expect(core.commands('fb_create_post')).toEqual([
      { accountId: 'f1', groupId: core.groups[1].id, text: 'Chào {name}', images: [], dryRun: true },
    ]);
    expect(m.toast.current()).toBe('Đã gõ 12 ký tự, gắn 0 ảnh');
    core.replies.set('fb_create_post', { status: 'dry_run', error: null });
    await click(btn('Thử khô'));
    expect(m.toast.current()).toBe('Thử khô xong: điền được vào ô soạn bài rồi đóng lại, không đăng.');
    core.failures.set('fb_create_post', 'SKIP: nhóm không có ô soạn bài');
    await click(btn('Thử khô'));
    expect(m.toast.current()).toBe('SKIP: nhóm không có ô soạn bài');
    expect(textarea().value).toBe('Chào {name}');
  });

  it('a chip inserts its token with a space', async () => {
    await open();
    fireEvent.input(textarea(), { target: { value: 'Chào' } });
    fireEvent.click(screen.getByText('{a|b|c}'));
    expect(textarea().value).toBe('Chào {Chào|Hi|Xin chào}');
    expect(screen.getByText('Chưa có nhóm nào. Sang tab Nhóm để đọc nhóm đã tham gia, tìm theo từ khoá hoặc nhập CSV.')).toBeTruthy();
  });
});
