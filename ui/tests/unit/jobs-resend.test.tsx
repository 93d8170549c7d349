// The jobs tab asks before sending again what may already be with the
// recipient: done jobs, and jobs whose error says the message may have
// arrived; other failed or pending jobs run again without a question. Its
// question before cancelling a campaign names both answers plainly, and a
// campaign's next time is never one already past. A job taken by the
// scheduler that still waits for its page is shown waiting and taken by
// every stop; the stop and delete dialogs count what the core takes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { JobsTab } from '../../src/tabs/jobs/JobsTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };

// The core's texts (the start's recovery of a job its page was sending, and
// a failure after the send was pressed or without an answer).
const INTERRUPTED =
  'Gián đoạn khi app tắt lúc đang gửi: không biết tin đã đến người nhận chưa nên lệnh này không tự gửi lại. Mở hội thoại kiểm tra, rồi bấm "Chạy lại" nếu cần.';
const MAYBE_SENT =
  'Có thể tin đã đến người nhận dù báo lỗi: mở hội thoại kiểm tra trước khi bấm "Chạy lại" (lệnh này không tự gửi lại). Hết thời gian chờ trang trả lời';
const RESENT = 'Gián đoạn khi app tắt, sẽ gửi lại';
const PLAIN = 'Không tìm thấy người nhận';

const ASK_MAYBE = (n: number) =>
  `Gửi lại ${n} tin có thể đã đến người nhận? Lần gửi trước bị gián đoạn sau khi đã bấm gửi, người nhận có thể nhận thêm một lần nữa. Nên mở hội thoại kiểm tra trước.`;

let core: any;
let toast: ToastStore;

beforeEach(() => {
  const transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) });
  setTransport(transport);
  toast = createToastStore();
});
afterEach(cleanup);

const flush = () => act(async () => {});
const click = async (el: Element) => {
  await act(async () => void fireEvent.click(el));
  await flush();
};
const calls = (cmd: string) => core.commands(cmd).map((c: { args: unknown }) => c.args);
const dialog = () => document.querySelector('.modal .modal-msg')?.textContent ?? null;
const answer = async (ok: boolean) => {
  const modal = document.querySelector('.modal')!;
  await click([...modal.querySelectorAll('button')].find((b) => b.textContent === (ok ? 'Gửi lại' : 'Huỷ'))!);
  await flush();
};

async function openTab() {
  render(
    <UiProvider toastStore={toast}>
      <JobsTab account={account} />
    </UiProvider>,
  );
  await waitFor(() => expect(document.querySelectorAll('.job-row').length).toBeGreaterThan(0), { timeout: 5000 });
}

/** One job of a campaign in the given status with the given error. */
function seedJob(status: string, error: string | null) {
  const b = core.addBatch('a1', 'Tết', [status]);
  const j = core.jobs.find((x: { batchId: string }) => x.batchId === b.id);
  j.error = error;
  j.attempts = error ? 1 : 0;
  return j;
}

describe('jobs tab: running a job again', { timeout: 20_000 }, () => {
  it.each([
    ['a failed job stopped by a quit while sending', 'failed', INTERRUPTED, 'Chạy lại', ASK_MAYBE(1)],
    ['a failed job that may have gone out', 'failed', MAYBE_SENT, 'Chạy lại', ASK_MAYBE(1)],
    ['a done job', 'done', null, 'Gửi lại', 'Gửi lại 1 tin đã gửi? Người nhận sẽ nhận thêm một lần nữa.'],
    ['a failed job that never reached the recipient', 'failed', PLAIN, 'Chạy lại', null],
    ['a pending job put back at start, never handed to its page', 'pending', RESENT, 'Chạy ngay', null],
  ])('%s', async (_what, status, error, label, question) => {
    const j = seedJob(status, error);
    await openTab();
    const row = document.querySelector(`.job-row[data-id="${j.id}"]`)!;
    const btn = [...row.querySelectorAll('button')].find((b) => b.textContent === label)!;
    await click(btn);
    expect(dialog()).toBe(question);
    if (question) {
      await answer(false);
      expect(calls('run_jobs_now')).toEqual([]);
      await click(btn);
      await answer(true);
    }
    await waitFor(() => expect(calls('run_jobs_now')).toEqual([{ ids: [j.id] }]));
  });

  it('a selection names both the sent jobs and those that may have arrived', async () => {
    const b = core.addBatch('a1', 'Tết', ['done', 'failed', 'failed', 'failed']);
    const jobs = core.jobs.filter((x: { batchId: string }) => x.batchId === b.id);
    jobs[1].error = INTERRUPTED;
    jobs[2].error = MAYBE_SENT;
    jobs[3].error = PLAIN;
    await openTab();
    await click(screen.getByTitle('Chọn tất cả'));
    await click(screen.getByRole('button', { name: '▶ Chạy ngay đã chọn (4)' }));
    expect(dialog()).toBe('Gửi lại 1 tin đã gửi và 2 tin có thể đã đến người nhận? Người nhận sẽ nhận thêm một lần nữa.');
    await answer(false);
    expect(calls('run_jobs_now')).toEqual([]);
  });
});

describe('jobs tab: retrying a campaign', { timeout: 20_000 }, () => {
  const openCampaign = async (errors: (string | null)[]) => {
    const b = core.addBatch('a1', 'Tết', ['done', ...errors.map(() => 'failed')]);
    const failed = core.jobs.filter((x: { batchId: string; status: string }) => x.batchId === b.id && x.status === 'failed');
    errors.forEach((e: string | null, i: number) => (failed[i].error = e));
    await openTab();
    await click([...document.querySelectorAll('.batch')].find((e) => e.querySelector('.name')?.textContent === 'Tết')!);
    await waitFor(() => screen.getByRole('button', { name: `Gửi lại ${errors.length} lỗi` }), { timeout: 5000 });
    return b;
  };

  it('asks first, naming how many may have arrived; a no retries nothing', async () => {
    const b = await openCampaign([INTERRUPTED, PLAIN, MAYBE_SENT]);
    await click(screen.getByRole('button', { name: 'Gửi lại 3 lỗi' }));
    expect(dialog()).toBe(
      'Gửi lại 3 lệnh lỗi? Trong đó 2 tin có thể đã đến người nhận (lần gửi trước bị gián đoạn sau khi đã bấm gửi), người nhận có thể nhận thêm một lần nữa. Nên mở hội thoại kiểm tra trước.',
    );
    await answer(false);
    expect(calls('retry_batch')).toEqual([]);
    await click(screen.getByRole('button', { name: 'Gửi lại 3 lỗi' }));
    await answer(true);
    await waitFor(() => expect(calls('retry_batch')).toEqual([{ id: b.id }]));
    expect(toast.current()).toBe('Đang gửi lại 3 lệnh lỗi');
  });

  it('retries at once when no failed job may have arrived', async () => {
    const b = await openCampaign([PLAIN, null]);
    await click(screen.getByRole('button', { name: 'Gửi lại 2 lỗi' }));
    expect(dialog()).toBeNull();
    await waitFor(() => expect(calls('retry_batch')).toEqual([{ id: b.id }]));
  });
});

describe('jobs tab: cancelling a campaign', { timeout: 20_000 }, () => {
  it('offers "Không huỷ" and "Huỷ {n} lệnh", and only the second cancels', async () => {
    const b = core.addBatch('a1', 'Tết', ['done', 'pending', 'pending', 'pending']);
    await openTab();
    await click([...document.querySelectorAll('.batch')].find((e) => e.querySelector('.name')?.textContent === 'Tết')!);
    await waitFor(() => screen.getByRole('button', { name: 'Huỷ 3 chờ' }), { timeout: 5000 });
    await click(screen.getByRole('button', { name: 'Huỷ 3 chờ' }));
    expect(dialog()).toBe('Huỷ 3 lệnh chưa gửi của chiến dịch "Tết"?');
    const buttons = () => [...document.querySelectorAll('.modal-actions button')].map((x) => x.textContent);
    expect(buttons()).toEqual(['Không huỷ', 'Huỷ 3 lệnh']);
    await click(screen.getByRole('button', { name: 'Không huỷ' }));
    expect(dialog()).toBeNull();
    expect(calls('cancel_batch')).toEqual([]);
    await click(screen.getByRole('button', { name: 'Huỷ 3 chờ' }));
    await click(screen.getByRole('button', { name: 'Huỷ 3 lệnh' }));
    await waitFor(() => expect(calls('cancel_batch')).toEqual([{ id: b.id }]));
    expect(toast.current()).toBe('Đã huỷ 3 lệnh');
  });
});

describe('jobs tab: the next time of a campaign', { timeout: 20_000 }, () => {
  afterEach(() => vi.useRealTimers());

  it('once it has passed, the campaign says it waits instead', async () => {
    // the page clock and the 10 s poll move together; nothing else changes
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const t0 = Math.floor(Date.now() / 1000);
    core.addBatch('a1', 'Tết', ['pending'], { runAt: t0 + 5 });
    await openTab();
    const state = () => document.querySelector('.batch:not(.all) .batch-state')?.textContent;
    expect(state()).toMatch(/^Chờ · tiếp theo /);
    await act(async () => void vi.advanceTimersByTime(10_000));
    await waitFor(() => expect(state()).toBe('Chờ · đã đến giờ, đang chờ gửi'));
  });
});

// ---- stops and deletes while a job is taken by the scheduler: one that still
// waits for its page is shown waiting and taken by every stop; one at its
// page is kept, and the dialogs say so

const press = async (el: Element) => {
  await click(el);
  for (let i = 0; i < 4; i++) await flush();
};
const answerWith = (label: string) => click([...document.querySelectorAll('.modal-actions button')].find((b) => b.textContent === label)!);
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const campaignDelete = () => document.querySelector<HTMLButtonElement>('.batch-actions .danger')!;
const toolbar = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('.jobs .toolbar button')].find((b) => b.textContent === name)!;

/** The campaign "Tết": one running job (at its page or not), two pending,
 *  one done; chosen on screen. */
async function open(running: { atPage: boolean }) {
  const b = core.addBatch('a1', 'Tết', ['running', 'pending', 'pending', 'done']);
  core.jobs.find((j: { status: string }) => j.status === 'running').atPage = running.atPage;
  render(
    <UiProvider toastStore={toast}>
      <JobsTab account={account} />
    </UiProvider>,
  );
  await waitFor(() => expect(document.querySelectorAll('.job-row').length).toBe(4), { timeout: 5000 });
  await press([...document.querySelectorAll('.batch')].find((e) => e.querySelector('.name')?.textContent === 'Tết')!);
  await waitFor(() => expect(document.querySelector('.jobs-summary')!.textContent).toMatch(/^Chiến dịch "Tết": /));
  return b;
}

const runningRow = () => [...document.querySelectorAll('.job-row')].find((r) => r.classList.contains('st-running'))!;

describe('jobs tab: a job taken by the scheduler', { timeout: 20_000 }, () => {
  it.each([
    // where the running job is; what the screen says; what each dialog asks
    [
      'still waiting for its page',
      { atPage: false },
      {
        row: ['Chờ trang', ['Huỷ']],
        card: ['Chờ · đang chờ trang sẵn sàng', '1/4 đã gửi · 3 chờ · 25%', 'Huỷ 3 chờ'],
        summary: 'Chiến dịch "Tết": 3 chờ · 1 xong · 0 lỗi',
        all: 'Xoá TẤT CẢ 4 lệnh của chiến dịch "Tết"?',
        unsent: 'Xoá tất cả lệnh chưa gửi (3) của chiến dịch "Tết"?',
        selected: 'Xoá 4 lệnh đã chọn?',
        campaign: 'Xoá chiến dịch "Tết" và toàn bộ 4 lệnh của nó?',
        cancel: 'Huỷ 3 lệnh chưa gửi của chiến dịch "Tết"?',
      },
    ],
    [
      'at its page',
      { atPage: true },
      {
        row: ['Đang gửi', []],
        card: ['Đang gửi', '1/4 đã gửi · 2 chờ · 25%', 'Huỷ 2 chờ'],
        summary: 'Chiến dịch "Tết": 2 chờ · 1 xong · 0 lỗi',
        all: 'Xoá TẤT CẢ 3 lệnh của chiến dịch "Tết"? (1 lệnh đang gửi sẽ được giữ lại.)',
        unsent: 'Xoá tất cả lệnh chưa gửi (2) của chiến dịch "Tết"?',
        selected: 'Xoá 3 lệnh đã chọn? (1 lệnh đang gửi sẽ được giữ lại.)',
        campaign: 'Xoá 3 lệnh của chiến dịch "Tết"? (1 lệnh đang gửi sẽ được giữ lại.)',
        cancel: 'Huỷ 2 lệnh chưa gửi của chiến dịch "Tết"?',
      },
    ],
  ])('a job %s', async (_where, running, want) => {
    await open(running);
    // the row and the campaign
    const row = runningRow();
    expect([row.querySelector('td.st')!.textContent, [...row.querySelectorAll('td:last-child button')].map((b) => b.textContent)]).toEqual(want.row);
    const card = document.querySelector('.batch.active')!;
    expect([card.querySelector('.batch-state')!.textContent, card.querySelector('.batch-line')!.textContent, card.querySelectorAll('.batch-actions button')[0].textContent]).toEqual(want.card);
    expect(document.querySelector('.jobs-summary')!.textContent).toBe(want.summary);
    // every button that would take something is enabled
    expect(campaignDelete().disabled).toBe(false);
    expect(toolbar('Xoá tất cả').disabled).toBe(false);
    expect(toolbar('Xoá lịch chưa gửi').disabled).toBe(false);

    // each dialog says what the core takes; no answer takes anything
    const asks: [() => Element, string][] = [
      [() => toolbar('Xoá tất cả'), want.all],
      [() => toolbar('Xoá lịch chưa gửi'), want.unsent],
      [campaignDelete, want.campaign],
      [() => button(want.card[2]), want.cancel],
    ];
    for (const [el, question] of asks) {
      await press(el());
      expect(dialog()).toBe(question);
      await answerWith(/^Huỷ \d/.test(question) ? 'Không huỷ' : 'Huỷ');
    }
    await press(document.querySelector('.jobs th.chk input')!);
    await press(toolbar('Xoá đã chọn (4)'));
    expect(dialog()).toBe(want.selected);
    await answerWith('Huỷ');
    expect(core.calls.filter((c: { cmd: string }) => /^(cancel|delete|clear)_/.test(c.cmd))).toEqual([]);

    // the count the dialog gave is the count the core takes
    await press(toolbar('Xoá tất cả'));
    await answerWith('Xoá tất cả');
    await waitFor(() => expect(toast.current()).toBe(`Đã xoá ${want.all.match(/TẤT CẢ (\d+)/)![1]} lệnh`));
    expect(core.jobs.map((j: { status: string }) => j.status)).toEqual(running.atPage ? ['running'] : []);
  });

  it('the row "Huỷ" of a job waiting for its page cancels it; with only a job at its page left, nothing offers to delete it', async () => {
    await open({ atPage: false });
    await press([...runningRow().querySelectorAll('button')].find((b) => b.textContent === 'Huỷ')!);
    await waitFor(() => expect(core.jobs.filter((j: { status: string }) => j.status === 'cancelled').length).toBe(1));
    cleanup();

    core = new FakeCore({ emit: () => {} });
    const transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
    setTransport(transport);
    core.addBatch('a1', 'Tết', ['running']);
    core.jobs[0].atPage = true;
    render(
      <UiProvider toastStore={toast}>
        <JobsTab account={account} />
      </UiProvider>,
    );
    await waitFor(() => expect(document.querySelectorAll('.job-row').length).toBe(1));
    await press(document.querySelector('.batch:not(.all)')!);
    await waitFor(() => expect(document.querySelector('.batch.active')).not.toBeNull());
    expect([toolbar('Xoá tất cả').disabled, toolbar('Xoá lịch chưa gửi').disabled, campaignDelete().disabled]).toEqual([true, true, true]);
    await press(document.querySelector('.jobs th.chk input')!);
    expect(toolbar('Xoá đã chọn (1)').disabled).toBe(true);
  });
});
