// How the last bulk recall of each account ended, when it ended with a note
// (the page was not ready, the Zalo page asked for the QR login, the user
// stopped it...). The shell records every "friends-bulk" event here for the
// life of the page, so a run that ends while the friends tab is closed is
// still shown when the tab opens; the note stays until the user closes it.
import { useEffect, useState } from 'preact/hooks';
import type { FriendsBulkProgress } from '../../api/types';
import { keptPerAccount } from '../../lib/storage';

const ended = keptPerAccount(new Map<string, FriendsBulkProgress>());
const watchers = new Set<() => void>();

/** Keeps the final note of a run; a new run of the account clears the
 *  previous one. */
export function recordBulkEvent(b: FriendsBulkProgress | null | undefined): FriendsBulkProgress | null {
  if (!b || typeof b.accountId !== 'string') return null;
  const before = ended.get(b.accountId);
  if (b.running) ended.delete(b.accountId);
  else if (b.note) ended.set(b.accountId, b);
  if (ended.get(b.accountId) !== before) watchers.forEach((w) => w());
  return b.running || !b.note ? null : b;
}

export function dismissBulkEnd(accountId: string): void {
  if (ended.delete(accountId)) watchers.forEach((w) => w());
}

/** The account's recorded end of a bulk run, following changes. */
export function useBulkEnd(accountId: string): FriendsBulkProgress | null {
  const [, redraw] = useState(0);
  useEffect(() => {
    const w = () => redraw((n) => n + 1);
    watchers.add(w);
    return () => void watchers.delete(w);
  }, []);
  return ended.get(accountId) ?? null;
}

/** What the user is told of a run that ended with a note. */
export function bulkEndText(b: FriendsBulkProgress): string {
  return b.kind === 'tool'
    ? `Thu hồi lời mời do tool gửi đã dừng sau ${b.done ?? 0}/${b.total ?? 0}: ${b.note}`
    : `Thu hồi mọi lời mời trên Zalo đã dừng: ${b.note}`;
}
