// Whole numbers as the commands read them: every counted argument is bound as
// a 64-bit integer, and a fraction, an exponent or a number past what a page
// can hold exactly (2^53 - 1) fails the binding with the core's English text.
// Screens check what the user typed with these before the call.

/** The largest whole number the page sends exactly. */
export const MAX_WHOLE = Number.MAX_SAFE_INTEGER;

/** A number as it is written in Vietnamese (5.027); one formatter made
 *  once (a formatter made for each number is the most of its cost). */
let vi: Intl.NumberFormat | undefined;
export const fmtNum = (n: number) => (vi ??= new Intl.NumberFormat('vi-VN')).format(n);

/** Null when `v` is a whole number within [min, max]; else the refusal that
 *  names the field. */
export function wholeRefusal(label: string, v: number, min = 0, max = MAX_WHOLE): string | null {
  if (Number.isSafeInteger(v) && v >= min && v <= max) return null;
  return `"${label}" cần là số nguyên từ ${fmtNum(min)} đến ${fmtNum(max)}`;
}

/** The same for a field that may hold a fraction (it is turned into whole
 *  units before it is sent). */
export function rangeRefusal(label: string, v: number, min: number, max: number): string | null {
  if (Number.isFinite(v) && v >= min && v <= max) return null;
  return `"${label}" cần là số từ ${fmtNum(min)} đến ${fmtNum(max)}`;
}

/** Throws (for the busy-call wrapper to show) the first refusal of the
 *  fields, given as [label, value, min?, max?]. */
export function requireWhole(...fields: [string, number, number?, number?][]): void {
  for (const [label, v, min, max] of fields) {
    const r = wholeRefusal(label, v, min, max);
    if (r) throw r;
  }
}
