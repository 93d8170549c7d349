// What every tab screen receives from the shell. A module of its own so the
// screen tables (TabContent and the per-channel tables such as
// facebook/screens) can share it without importing each other.
import type { Account, PageStatus } from '../api/types';

export interface TabProps {
  tab: string;
  account: Account;
  page: PageStatus | null;
  refreshPage(): void;
  selectTab(key: string): void;
  syncCounter: number;
  syncRunning: boolean;
  syncContacts(accountId: string): Promise<void>;
}
