// Answers of a poll or a reload that bring what is already shown: the rows
// that did not change are kept as the objects already held, and a list that
// did not change at all is kept whole, so nothing is drawn again for them.

/** Array.isArray under a name the minifier can shorten: answers are checked
 *  with it all over the UI. */
export const isArray = Array.isArray;

/** Whether two JSON values (as read from the core) hold the same data. */
export function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || isArray(a) !== isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  for (const k of keys) if (!Object.hasOwn(y, k) || !same(x[k], y[k])) return false;
  return true;
}

/** `next`, with each row equal to a row of `old` (same id) replaced by that
 *  row; `old` itself when every row is the same and in the same order. */
export function keepRows<T extends { id: unknown }>(old: readonly T[] | null | undefined, next: T[]): T[] {
  if (!old?.length) return next;
  const byId = new Map(old.map((r) => [r.id, r]));
  let unchanged = old.length === next.length;
  const out = next.map((r, i) => {
    const o = byId.get(r.id);
    const kept = o !== undefined && same(o, r) ? o : r;
    if (kept !== old[i]) unchanged = false;
    return kept;
  });
  return unchanged ? (old as T[]) : out;
}

/** `next`, or `old` when it holds the same data. */
export const keepSame = <T,>(old: T, next: T): T => (same(old, next) ? old : next);
