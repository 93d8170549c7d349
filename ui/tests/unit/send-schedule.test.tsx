// The send tab's scheduled starts: a start that has passed is refused before
// the core is called (the core would send it at once, and a repeat's past
// rounds all at once); the current minute and later go through.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { clearDrafts } from '../../src/lib/draft';
import { fmtAbs } from '../../src/lib/time';
import { putHandOver } from '../../src/tabs/contacts/model';
import { SendTab } from '../../src/tabs/send/SendTab';
import { UiProvider } from '../../src/ui/context';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';

const account: Account = { id: 'a1', name: 'Shop', kind: 'zalo', zaloName: null, status: 'logged_in', createdAt: 0, lastSeen: null, avatar: null };
// 08:00:30 on 2 March 2026 at UTC+7
const NOW = Date.UTC(2026, 2, 2, 1, 0, 30);

let core: any;
let toast: ToastStore;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  const transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) });
  setTransport(transport);
  toast = createToastStore();
  clearDrafts('send:');
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = () => act(async () => {});
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (el: Element, value: string) => act(() => void fireEvent.input(el, { target: { value } }));

async function openSend(): Promise<() => number> {
  core.addContact('a1', { id: 'f1', name: 'Lan' });
  putHandOver('a1', ['f1']);
  let shown = 0;
  render(
    <UiProvider toastStore={toast}>
      <SendTab account={account} showJobs={() => shown++} />
    </UiProvider>,
  );
  await flush();
  await type(document.querySelector('textarea')!, 'Chào {name}');
  return () => shown;
}

async function press(label: string) {
  await act(async () => void fireEvent.click(screen.getByRole('button', { name: label, exact: true } as never)));
  await flush();
}

const once = (when: string, mode = 'once') => async () => {
  await act(() => void fireEvent.change(field('Lặp lại'), { target: { value: mode } }));
  await type(field('Hẹn giờ bắt đầu (cho nút Lên lịch)'), when);
  await press('Lên lịch');
};
const daily = (start: string, end: string, time: string) => async () => {
  await act(() => void fireEvent.change(field('Lặp lại'), { target: { value: 'daily' } }));
  await type(field('Giờ gửi'), time);
  await type(field('Ngày bắt đầu'), start);
  await type(field('Ngày kết thúc'), end);
  await press('Lên lịch lặp');
};

/** Unix seconds of a wall time at UTC+7. */
const at = (y: number, mo: number, d: number, h: number, mi = 0) => Date.UTC(y, mo - 1, d, h - 7, mi) / 1000;
const PAST_ONE = (secs: number) => `Thời gian gửi (${fmtAbs(secs)}) đã qua. Chọn thời gian từ bây giờ trở đi, hoặc bấm "Gửi ngay".`;
const PAST_ROUND = (secs: number) =>
  `Lượt gửi đầu tiên (${fmtAbs(secs)}) đã qua. Chọn ngày bắt đầu và giờ gửi từ bây giờ trở đi, để các lượt đã qua không bị gửi dồn một lúc.`;

describe('send tab: a scheduled start in the past', { timeout: 20_000 }, () => {
  it.each([
    ['"Lên lịch" a minute ago', once('2026-03-02T07:59'), PAST_ONE(at(2026, 3, 2, 7, 59))],
    ['"Lên lịch" last year', once('2025-01-01T08:00'), PAST_ONE(at(2025, 1, 1, 8))],
    ['a counted repeat from an hour ago', once('2026-03-02T07:00', 'count'), PAST_ONE(at(2026, 3, 2, 7))],
    ['a daily plan for all of last year', daily('2025-01-01', '2025-12-31', '08:00'), PAST_ROUND(at(2025, 1, 1, 8))],
    ['a daily plan whose first round was earlier today', daily('2026-03-02', '2026-03-05', '07:00'), PAST_ROUND(at(2026, 3, 2, 7))],
  ])('%s is refused and nothing is created', async (_what, act_, text) => {
    const shown = await openSend();
    await act_();
    expect(toast.current()).toBe(text);
    expect(core.commands('add_jobs')).toEqual([]);
    expect(shown()).toBe(0);
    // the form keeps what was typed
    expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toBe('Chào {name}');
  });

  it.each([
    ['"Lên lịch" in the current minute', once('2026-03-02T08:00'), { runAt: at(2026, 3, 2, 8), roundStarts: null }],
    [
      'a daily plan from later today',
      daily('2026-03-02', '2026-03-03', '09:00'),
      { runAt: null, roundStarts: [at(2026, 3, 2, 9), at(2026, 3, 3, 9)] },
    ],
  ])('%s goes to the core', async (_what, act_, want) => {
    const shown = await openSend();
    await act_();
    const sent = core.commands('add_jobs');
    expect(sent.length).toBe(1);
    expect({ runAt: sent[0].args.runAt, roundStarts: sent[0].args.roundStarts }).toEqual(want);
    expect(shown()).toBe(1);
  });
});
