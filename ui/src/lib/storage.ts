// Local storage under the prefix "quorvane:". Storage failures never reach
// the screens: a read gives null (or the fallback), a write does nothing.

import { isArray } from './same';

export const PREFIX = 'quorvane:';

export function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(PREFIX + key);
  } catch {
    return null;
  }
}

/** Writes a value; null removes the key. */
export function storageSet(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(PREFIX + key);
    else localStorage.setItem(PREFIX + key, value);
  } catch {
    /* storage full or unavailable: nothing to do */
  }
}

/** Parsed JSON of a key, or the fallback when missing or unreadable. */
export function storageGetJson<T>(key: string, fallback: T): T {
  const raw = storageGet(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}

/** A stored list: an empty list when missing, unreadable or not a JSON array;
 *  entries that fail `isItem` are left out. */
export function storageGetList<T>(key: string, isItem: (v: unknown) => v is T): T[] {
  const v = storageGetJson<unknown>(key, []);
  return isArray(v) ? v.filter(isItem) : [];
}

/** Stores a list as JSON; an empty list removes the key. */
export function storageSetList(key: string, list: unknown[]): void {
  storageSet(key, list.length ? JSON.stringify(list) : null);
}

// ---- what the UI keeps for each account

type Kept = Map<string, unknown> | Set<string>;
const perAccountMemory: Kept[] = [];

/** Registers a map or set of the page's memory whose keys name an account:
 *  the id itself, or "{name}:{accountId}:{field}". */
export function keptPerAccount<T extends Kept>(m: T): T {
  perAccountMemory.push(m);
  return m;
}

/** Removes everything the UI keeps for accounts not among `listed`: their
 *  stored keys ("{name}:{accountId}") and their entries in the memories
 *  registered above. */
export function forgetAccountsBut(listed: string[]): void {
  const keep = new Set(listed);
  const gone = (key: string) => !keep.has(key.split(':')[1] ?? key);
  try {
    for (const k of Object.keys(localStorage)) if (k.startsWith(PREFIX) && k.includes(':', PREFIX.length) && gone(k.slice(PREFIX.length))) localStorage.removeItem(k);
  } catch {
    /* storage unavailable: nothing kept there */
  }
  for (const m of perAccountMemory) for (const k of [...m.keys()]) if (gone(k)) m.delete(k);
}
