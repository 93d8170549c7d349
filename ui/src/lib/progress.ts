/** Whole per cent of done over total, within 0..100; 0 when the total is not
 *  a positive number or either value is not finite. */
export function percent(done: unknown, total: unknown): number {
  const d = Number(done);
  const t = Number(total);
  if (!Number.isFinite(d) || !Number.isFinite(t) || t <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((d / t) * 100)));
}

/** A count for display: the number, or 0 when it is not a finite number. */
export function count(n: unknown): number {
  const v = Number(n);
  return Number.isFinite(v) ? v : 0;
}
