// Draft memory: form fields kept across tab and account switches for the
// life of the page, never written to storage.
import { useCallback, useState } from 'preact/hooks';
import { keptPerAccount } from './storage';

// keys "{tab}:{accountId}:{field}"
const drafts = keptPerAccount(new Map<string, unknown>());

export function useDraft<T>(key: string, def: T, override?: T): [T, (v: T) => void] {
  const [value, setValue] = useState<T>(() => {
    if (override !== undefined) {
      drafts.set(key, override);
      return override;
    }
    return drafts.has(key) ? (drafts.get(key) as T) : def;
  });
  const set = useCallback(
    (v: T) => {
      drafts.set(key, v);
      setValue(v);
    },
    [key],
  );
  return [value, set];
}

export function clearDrafts(prefix: string): void {
  for (const k of [...drafts.keys()]) if (k.startsWith(prefix)) drafts.delete(k);
}

export function draftValue(key: string): unknown {
  return drafts.get(key);
}
