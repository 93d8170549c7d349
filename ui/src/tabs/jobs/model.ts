// Texts of the jobs tab: a job's status and result, a campaign's state and line.
import type { Batch, Job, JobCounts, SendStatus } from '../../api/types';
import { fmtAbs } from '../../lib/time';

export const RETRY_MAX = 2;

export const isRunnable = (j: Pick<Job, 'status'>) => j.status === 'pending' || j.status === 'failed' || j.status === 'done';

const STATUS: Record<string, string> = { pending: 'Chờ gửi', running: 'Đang gửi', done: 'Đã gửi', failed: 'Lỗi', cancelled: 'Đã huỷ' };

/** A job's status in words; a running job that still waits for its page
 *  (`waiting`) is not being sent yet. */
export const statusText = (status: string, waiting?: boolean) => (waiting ? 'Chờ trang' : (STATUS[status] ?? status));

// A job is running from the moment it is taken, and is handed to its page
// (which may then send it) only later: a stop of the user takes a running
// job that still waits for its page like a pending one, and no stop or
// delete takes one at its page.

/** A running job that still waits for its page. */
export const waitsForPage = (j: Pick<Job, 'status' | 'atPage'>) => j.status === 'running' && !j.atPage;

/** Jobs at their page, of some counts. */
export const atPage = (c: JobCounts) => c.atPage ?? 0;

/** Jobs neither sent nor at their page: what a cancel, or a clear of the
 *  unsent ones, takes. */
export const unsent = (c: JobCounts) => c.pending + c.running - atPage(c);

/** The note of a delete that leaves the jobs at their page. */
export const keptNote = (n: number) => (n ? ` (${n} lệnh đang gửi sẽ được giữ lại.)` : '');

/** A failure text without the page engine's "Error: " in front. */
export const reason = (error: string | null) => (error ?? '').replace(/^\w*Error: /, '');

export function resultText(j: Pick<Job, 'status' | 'error' | 'attempts'>): string {
  const line = reason(j.error).split(/\r?\n/)[0];
  if (j.status === 'failed') return j.attempts > 1 ? `Lỗi sau ${j.attempts} lần thử: ${line}` : line;
  if (j.status === 'done') return 'Đã gửi';
  if (j.status === 'pending' && j.error && j.attempts > 0)
    return `Lỗi lần ${j.attempts}, sẽ thử lại (tối đa ${RETRY_MAX} lần): ${line}`;
  return reason(j.error);
}

/** What the Zalo page answered for a sent job, in words, one fact a line; the
 *  stored answer as it is when it is not the page's usual answer. */
export function sentText(result: string): string {
  let r: Record<string, unknown>;
  try {
    r = JSON.parse(result);
  } catch {
    return result;
  }
  if (!r || typeof r !== 'object' || r.sent !== true) return result;
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const lines = [`Trang Zalo đã gửi tin${r.via === 'button' ? ' (bấm nút Gửi)' : r.via === 'enter' ? ' (phím Enter)' : ''}`];
  const n = Number(r.images) || 0;
  if (n > 0) lines.push(`Kèm ${n} ảnh${r.split === true ? ', gửi riêng trước phần chữ' : ''}`);
  const o = (r.opened && typeof r.opened === 'object' ? r.opened : {}) as Record<string, unknown>;
  const found = str(o.matched) ? ` (thấy "${str(o.matched)}")` : '';
  const how: Record<string, string> = {
    convrow: 'từ danh sách hội thoại',
    search: `tìm theo tên "${str(o.query)}"${found}`,
    hidden: `hội thoại ẩn "${str(o.query)}"${found}`,
    phone: `tìm theo số ${str(o.phone)}${found}${o.stranger === true ? ', người lạ (chưa kết bạn)' : ''}`,
    group: `qua nhóm "${str(o.name)}"`,
  };
  const way = how[str(o.via)];
  if (way) lines.push(`Mở hội thoại: ${way}`);
  return lines.join('\n');
}

/** Start of the error the core gives a job that waits because its account's
 *  page is not ready (what the page needs follows). */
export const PAGE_WAIT = 'Đang chờ trang sẵn sàng';

/** Why an account's due jobs wait: `held` when one of them waits for its
 *  page. */
export type Waiting = { status: SendStatus | null; held: boolean; now: number };

function waitText(next: number | null, w: Waiting): string {
  const s = w.status;
  if (s?.paused) return 'lịch gửi đang tạm dừng';
  if (s?.quietNow) return 'đang trong giờ im lặng';
  if (s?.capped) return 'đã gửi đủ số tin hôm nay';
  if (next && next > w.now) return `tiếp theo ${fmtAbs(next)}`;
  return w.held ? 'đang chờ trang sẵn sàng' : 'đã đến giờ, đang chờ gửi';
}

/** A campaign ended by a cancel: what went out before it, and what failed
 *  (`sent` names what went out: "đã gửi", "đã đăng"). */
export const cancelledState = (done: number, failed: number, sent: string) => ({
  text: `Đã huỷ${done ? ` · ${done} ${sent}` : ''}${failed ? ` · ${failed} lỗi` : ''}`,
  cls: failed ? 'err' : '',
});

export function campaignState(b: Batch, w: Waiting): { text: string; cls: string } {
  if (atPage(b) > 0) return { text: 'Đang gửi', cls: 'warn' };
  // a job taken but still waiting for its page is what the campaign waits for
  const held = b.running > 0;
  if (unsent(b) > 0) return { text: `Chờ · ${waitText(held ? null : b.nextRunAt, held ? { ...w, held } : w)}`, cls: '' };
  if (b.cancelled > 0) return cancelledState(b.done, b.failed, 'đã gửi');
  if (b.failed > 0) return { text: `Xong, ${b.failed} lỗi`, cls: 'err' };
  if (b.done > 0) return { text: 'Đã gửi xong', cls: 'ok' };
  return { text: 'Đã huỷ', cls: '' };
}

export const finished = (b: Batch) => b.done + b.failed + b.cancelled;

/** Per cent finished, 0 for an empty campaign. */
export function finishedPercent(b: Batch): number {
  return b.total > 0 ? Math.round((finished(b) / b.total) * 100) : 0;
}

/** Width (per cent) of one bar segment; a total of 0 counts as 1. */
export const share = (n: number, total: number) => (n / (total || 1)) * 100;

/** The campaign's line as parts: [text, isError]. */
export function campaignLine(b: Batch): [string, boolean][] {
  const parts: [string, boolean][] = [[`${b.done}/${b.total} đã gửi`, false]];
  if (b.failed > 0) parts.push([` · ${b.failed} lỗi`, true]);
  if (unsent(b) > 0) parts.push([` · ${unsent(b)} chờ`, false]);
  if (b.cancelled > 0) parts.push([` · ${b.cancelled} huỷ`, false]);
  parts.push([` · ${finishedPercent(b)}%`, false]);
  return parts;
}

/** Starts of the error texts the core writes when a message may already be
 *  with the recipient (the app stopped while the page was sending it, or the
 *  page failed or gave no answer after pressing send); such a job is never
 *  sent again by itself. */
export const MAY_HAVE_ARRIVED = ['Gián đoạn khi app tắt lúc đang gửi', 'Có thể tin đã đến người nhận'];

/** A job not marked sent whose last error says the message may have arrived. */
export const mayHaveArrived = (j: Pick<Job, 'status' | 'error'>) =>
  j.status !== 'done' && !!j.error && MAY_HAVE_ARRIVED.some((p) => j.error!.startsWith(p));

/** The question before running jobs again: `done` of them were sent, `maybe`
 *  may have arrived; null when neither (no question). */
export function resendQuestion(done: number, maybe: number): string | null {
  if (done > 0 && maybe === 0) return `Gửi lại ${done} tin đã gửi? Người nhận sẽ nhận thêm một lần nữa.`;
  if (done === 0 && maybe > 0)
    return `Gửi lại ${maybe} tin có thể đã đến người nhận? Lần gửi trước bị gián đoạn sau khi đã bấm gửi, người nhận có thể nhận thêm một lần nữa. Nên mở hội thoại kiểm tra trước.`;
  if (done > 0) return `Gửi lại ${done} tin đã gửi và ${maybe} tin có thể đã đến người nhận? Người nhận sẽ nhận thêm một lần nữa.`;
  return null;
}

/** The question before retrying a campaign's `failed` jobs, `maybe` of which
 *  may have arrived. */
export function retryQuestion(failed: number, maybe: number): string {
  return `Gửi lại ${failed} lệnh lỗi? Trong đó ${maybe} tin có thể đã đến người nhận (lần gửi trước bị gián đoạn sau khi đã bấm gửi), người nhận có thể nhận thêm một lần nữa. Nên mở hội thoại kiểm tra trước.`;
}

export function runNowText(n: number, paused: boolean): string {
  if (n === 0) return 'Không có lệnh nào chạy được (lệnh đang chạy hoặc đã huỷ thì bỏ qua)';
  return paused
    ? `Đã đưa ${n} lệnh lên chạy ngay, nhưng bộ lập lịch đang tạm dừng — bấm "Tiếp tục" để gửi`
    : `Đã đưa ${n} lệnh lên chạy ngay`;
}

export function retryText(n: number, paused: boolean): string {
  return paused ? `Đã đưa ${n} lệnh lỗi vào hàng chờ, bộ lập lịch đang tạm dừng` : `Đang gửi lại ${n} lệnh lỗi`;
}
