// In-memory state the Facebook tabs keep per account for the life of the page:
// the group search (so a search outlives its tab) and the groups handed from
// the groups tab to the compose tab.
import { keptPerAccount } from '../../lib/storage';
import type { FoundGroup } from './model';

export type SearchOutcome = { ok: true; results: FoundGroup[] } | { ok: false; error: string };

export interface SearchEntry {
  keyword: string;
  results: FoundGroup[] | null;
  ticks: string[];
  pending: Promise<SearchOutcome> | null;
  error: string | null;
}

const searches = keptPerAccount(new Map<string, SearchEntry>());
const handovers = keptPerAccount(new Map<string, string[]>());

export const emptySearch = (): SearchEntry => ({ keyword: '', results: null, ticks: [], pending: null, error: null });

export function getSearch(accountId: string): SearchEntry {
  return searches.get(accountId) ?? emptySearch();
}

export function setSearch(accountId: string, patch: Partial<SearchEntry>): SearchEntry {
  const next = { ...getSearch(accountId), ...patch };
  searches.set(accountId, next);
  return next;
}

export function setHandover(accountId: string, ids: string[]): void {
  handovers.set(accountId, [...ids]);
}

/** The hand-over for the account, removed as it is taken. */
export function takeHandover(accountId: string): string[] | undefined {
  const ids = handovers.get(accountId);
  handovers.delete(accountId);
  return ids;
}

/** For tests: forget everything. */
export function resetFacebookMemory(): void {
  searches.clear();
  handovers.clear();
}
