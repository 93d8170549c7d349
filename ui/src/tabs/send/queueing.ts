// Accounts with a send being queued (members read, then add_jobs). Kept
// outside the tab: leaving the tab does not stop the send, and a tab opened
// again meanwhile must not start a second one.
import { useEffect, useState } from 'preact/hooks';

const queueing = new Set<string>();
const watchers = new Set<() => void>();

export function isQueueing(accountId: string): boolean {
  return queueing.has(accountId);
}

export function setQueueing(accountId: string, on: boolean): void {
  if (on) queueing.add(accountId);
  else queueing.delete(accountId);
  for (const w of [...watchers]) w();
}

/** Whether a send of the account is being queued, redrawn when that changes. */
export function useQueueing(accountId: string): boolean {
  const [, redraw] = useState(0);
  useEffect(() => {
    const w = () => redraw((n) => n + 1);
    watchers.add(w);
    return () => void watchers.delete(w);
  }, []);
  return queueing.has(accountId);
}
