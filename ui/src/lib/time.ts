// Time forms. Every displayed time is "vi-VN" in Asia/Ho_Chi_Minh, 24-hour;
// "today" and typed dates use a fixed UTC+7 offset, never the machine's zone.

export const OFFSET_MS = 25_200_000;
const DAY_MS = 86_400_000;
const ZONE = 'Asia/Ho_Chi_Minh';

let absFmt: Intl.DateTimeFormat | null = null;
let dayMonthFmt: Intl.DateTimeFormat | null = null;

/** Date and time text of a Unix time in seconds. */
export function fmtAbs(secs: number): string {
  absFmt ??= new Intl.DateTimeFormat('vi-VN', {
    timeZone: ZONE,
    hour12: false,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  return absFmt.format(new Date(secs * 1000));
}

/** Age of a Unix time: "vừa xong", "{n} phút", "{n} giờ", "{n} ngày", then dd/mm. */
export function fmtRel(secs: number | null | undefined, nowMs: number = Date.now()): string {
  if (!secs) return '';
  const age = Math.max(0, Math.floor(nowMs / 1000) - secs);
  if (age < 60) return 'vừa xong';
  if (age < 3600) return `${Math.floor(age / 60)} phút`;
  if (age < 86_400) return `${Math.floor(age / 3600)} giờ`;
  if (age < 7 * 86_400) return `${Math.floor(age / 86_400)} ngày`;
  dayMonthFmt ??= new Intl.DateTimeFormat('vi-VN', { timeZone: ZONE, day: '2-digit', month: '2-digit' });
  // Built from parts: some locale data joins day and month with "-".
  const parts = dayMonthFmt.formatToParts(new Date(secs * 1000));
  const part = (t: string) => parts.find((p) => p.type === t)?.value ?? '';
  return `${part('day')}/${part('month')}`;
}

/** Unix seconds of today's 00:00 at UTC+7. */
export function startOfToday(nowMs: number = Date.now()): number {
  const shifted = nowMs + OFFSET_MS;
  return Math.floor((shifted - (shifted % DAY_MS) - OFFSET_MS) / 1000);
}

/** Unix seconds of a "YYYY-MM-DD" date and an "HH:MM" time read at UTC+7;
 *  null when either text is not such a date or time. */
export function wallTimeUtc7(date: string, time: string): number | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  const t = /^(\d{1,2}):(\d{2})$/.exec(time.trim());
  if (!d || !t) return null;
  const [y, mo, da, h, mi] = [+d[1], +d[2], +d[3], +t[1], +t[2]];
  if (mo < 1 || mo > 12 || da < 1 || da > 31 || h > 23 || mi > 59) return null;
  return Math.floor((Date.UTC(y, mo - 1, da, h, mi) - OFFSET_MS) / 1000);
}

/** Elapsed time of the busy pill: "45s" under a minute, else "1m05s". */
export function fmtElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m${String(s % 60).padStart(2, '0')}s`;
}
