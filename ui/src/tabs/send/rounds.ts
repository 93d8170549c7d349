// The repeat choice of the send tab: calendar round starts, their
// description and the typed start time, all read at UTC+7.
import { MAX_WHOLE, rangeRefusal, wholeRefusal } from '../../lib/numbers';
import { OFFSET_MS, fmtAbs, wallTimeUtc7 } from '../../lib/time';

export type Mode = 'once' | 'count' | 'daily' | 'weekly' | 'weekdays' | 'monthly';
export const CALENDAR_MODES: Mode[] = ['daily', 'weekly', 'weekdays', 'monthly'];
export const isCalendar = (m: Mode) => CALENDAR_MODES.includes(m);

export const DAY = 86_400;
export const WEEK = 7 * DAY;
export const MAX_ROUNDS = 2000;
const OFFSET = OFFSET_MS / 1000;

export const WEEKDAY_LABELS = ['CN', 'T2', 'T3', 'T4', 'T5', 'T6', 'T7'];
/** Monday first. */
export const WEEKDAY_ORDER = [1, 2, 3, 4, 5, 6, 0];

export const MODE_LABELS: Record<string, string> = {
  daily: 'theo ngày',
  weekly: 'theo tuần',
  weekdays: 'theo thứ đã chọn',
  monthly: 'hằng tháng',
};

export const MODE_OPTIONS: [Mode, string][] = [
  ['once', 'Không lặp (gửi một lần)'],
  ['count', 'Theo số lần'],
  ['daily', 'Hằng ngày (1 lần/ngày)'],
  ['weekly', 'Hằng tuần (1 lần/tuần)'],
  ['weekdays', 'Theo thứ trong tuần (chọn T2…CN)'],
  ['monthly', 'Hằng tháng (ngày N)'],
];

export interface Calendar {
  mode: Mode;
  startDate: string;
  endDate: string;
  sendTime: string;
  weekdays: number[];
  monthDay: number;
}

/** Day of the month within 1..31; an empty or invalid value is 1. */
export function clampMonthDay(v: unknown): number {
  const n = Math.floor(Number(v));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(31, n);
}

const daysInMonth = (y: number, m0: number) => new Date(Date.UTC(y, m0 + 1, 0)).getUTCDate();

/** Round start times (Unix seconds) of a calendar mode; empty unless both
 *  dates and the time are set and the end is not before the start. */
export function roundStarts(c: Calendar): number[] {
  if (!isCalendar(c.mode) || !c.startDate || !c.endDate || !c.sendTime) return [];
  const start = wallTimeUtc7(c.startDate, c.sendTime);
  const end = wallTimeUtc7(c.endDate, c.sendTime);
  if (start === null || end === null || end < start) return [];
  const out: number[] = [];
  if (c.mode === 'daily' || c.mode === 'weekly') {
    const step = c.mode === 'daily' ? DAY : WEEK;
    for (let t = start; t <= end && out.length < MAX_ROUNDS; t += step) out.push(t);
  } else if (c.mode === 'weekdays') {
    const days = new Set(c.weekdays);
    for (let t = start; t <= end && out.length < MAX_ROUNDS; t += DAY) {
      if (days.has(new Date((t + OFFSET) * 1000).getUTCDay())) out.push(t);
    }
  } else {
    const local = new Date((start + OFFSET) * 1000);
    const [h, mi] = [local.getUTCHours(), local.getUTCMinutes()];
    let [y, m0] = [local.getUTCFullYear(), local.getUTCMonth()];
    const want = clampMonthDay(c.monthDay);
    while (out.length < MAX_ROUNDS) {
      const day = Math.min(want, daysInMonth(y, m0));
      const t = Math.floor((Date.UTC(y, m0, day, h, mi) - OFFSET_MS) / 1000);
      if (t > end) break;
      if (t >= start) out.push(t);
      if (++m0 === 12) {
        m0 = 0;
        y++;
      }
    }
  }
  return out;
}

export function calendarDescription(c: Calendar): string {
  const time = c.sendTime;
  switch (c.mode) {
    case 'daily':
      return `Mỗi ngày gửi một lần lúc ${time}, từ ngày bắt đầu đến hết ngày kết thúc.`;
    case 'weekly':
      return `Mỗi tuần gửi một lần lúc ${time} vào đúng thứ của ngày bắt đầu, cho tới ngày kết thúc.`;
    case 'weekdays': {
      const days = WEEKDAY_ORDER.filter((d) => c.weekdays.includes(d)).map((d) => WEEKDAY_LABELS[d]);
      return `Gửi lúc ${time} vào ${days.length ? days.join(', ') : '(chưa chọn thứ)'} hằng tuần, từ ngày bắt đầu đến hết ngày kết thúc.`;
    }
    case 'monthly':
      return `Mỗi tháng gửi một lần lúc ${time} vào ngày ${clampMonthDay(c.monthDay)} (tháng ngắn hơn thì lấy ngày cuối tháng), cho tới ngày kết thúc.`;
    default:
      return '';
  }
}

/** The first refusal of a calendar send, or null when it may go. */
export function calendarRefusal(c: Calendar, rounds: number[]): string | null {
  if (!c.startDate) return 'Chọn ngày bắt đầu cho lịch lặp';
  if (!c.endDate) return 'Chọn ngày kết thúc cho lịch lặp';
  if (!c.sendTime) return 'Chọn giờ gửi';
  const s = wallTimeUtc7(c.startDate, c.sendTime);
  const e = wallTimeUtc7(c.endDate, c.sendTime);
  if (s !== null && e !== null && e < s) return 'Ngày kết thúc phải từ ngày bắt đầu trở đi';
  if (c.mode === 'weekdays' && !c.weekdays.length) return 'Chọn ít nhất một thứ trong tuần';
  if (!rounds.length) return 'Khoảng thời gian không tạo ra lượt gửi nào';
  return null;
}

/** The refusal of a scheduled start that has passed (earlier than the
 *  current minute), or null: the core would send it at once, and a repeat's
 *  past rounds all at once. `first` is the first round's start of a calendar
 *  schedule, else the one scheduled time. */
export function pastStartRefusal(first: number, calendar: boolean, nowMs: number = Date.now()): string | null {
  if (first >= Math.floor(nowMs / 60_000) * 60) return null;
  return calendar
    ? `Lượt gửi đầu tiên (${fmtAbs(first)}) đã qua. Chọn ngày bắt đầu và giờ gửi từ bây giờ trở đi, để các lượt đã qua không bị gửi dồn một lúc.`
    : `Thời gian gửi (${fmtAbs(first)}) đã qua. Chọn thời gian từ bây giờ trở đi, hoặc bấm "Gửi ngay".`;
}

/** The start time typed in a local date-time input ("YYYY-MM-DDTHH:MM"):
 *  the date is its first 10 characters, the time characters 12 to 16, read
 *  at UTC+7 whatever the machine's zone. */
export function parseWhen(when: string): number | null {
  return wallTimeUtc7(when.slice(0, 10), when.slice(11, 16));
}

export function nowResultText(created: number, rounds: number, skipNote: string): string {
  return `Đã tạo ${created} lệnh gửi${rounds > 1 ? ` (${rounds} lần)` : ''}${skipNote}. Theo dõi ở tab Lịch gửi.`;
}

export function calendarResultText(created: number, rounds: number, mode: Mode, skipNote: string): string {
  return `Đã tạo ${created} lệnh gửi (${rounds} lượt ${MODE_LABELS[mode]}${skipNote})`;
}

/** Whether a text holds a brace group: "{", no braces, "}". */
export const hasBraces = (text: string) => /\{[^{}]*\}/.test(text);

export const GAP_LABEL = 'Cách nhau giữa mỗi người nhận (giây)';
export const REPEAT_LABEL = 'Số lần lặp lại (gửi lại toàn bộ danh sách)';
export const REPEAT_EVERY_LABEL = 'Cách nhau giữa mỗi lần lặp (phút)';

/** The gap as typed; an empty field leaves it to the core (null = 8 s). */
export const gapOf = (typed: number | string): number | null => (String(typed).trim() === '' ? null : Number(typed));

/** Rounds of a send: at least 2 in mode count, else 1. */
export const roundsOf = (mode: Mode, repeat: number | string): number =>
  mode === 'count' ? Math.max(2, Math.floor(Number(repeat)) || 2) : 1;

/** Seconds between rounds: the typed minutes (at least 1) × 60, rounded. */
export const everySecsOf = (minutes: number | string): number => Math.round(Math.max(1, Number(minutes) || 1) * 60);

/** The refusal of a typed number that add_jobs cannot take, checked before
 *  anything is read or sent; null when they all can go. */
export function numbersRefusal(f: { gap: number | string; mode: Mode; repeat: number | string; repeatEvery: number | string }): string | null {
  const gap = gapOf(f.gap);
  const g = gap === null ? null : wholeRefusal(GAP_LABEL, gap);
  if (g || f.mode !== 'count') return g;
  return (
    wholeRefusal(REPEAT_LABEL, roundsOf(f.mode, f.repeat), 2) ??
    rangeRefusal(REPEAT_EVERY_LABEL, Math.max(1, Number(f.repeatEvery) || 1), 1, Math.floor(MAX_WHOLE / 60))
  );
}
