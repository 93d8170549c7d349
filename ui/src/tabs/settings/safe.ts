// The safe-sending form's fields and how they go into the stored settings.
import type { AccountSettings } from '../../api/types';

export interface SafeForm {
  quietEnabled: boolean;
  quietFrom: string;
  quietTo: string;
  dailyCap: number | string;
  phoneDailyCap: number | string;
  fbDailyCap: number | string;
}

export function formOf(s: AccountSettings): SafeForm {
  return {
    quietEnabled: !!s.quietEnabled,
    quietFrom: s.quietFrom ?? '',
    quietTo: s.quietTo ?? '',
    dailyCap: s.dailyCap ?? 0,
    phoneDailyCap: s.phoneDailyCap ?? 0,
    fbDailyCap: s.fbDailyCap ?? 0,
  };
}

/** A typed cap: the floor of the number, at least 0. */
export function capOf(v: number | string): number {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** The stored settings with only the form's fields replaced. `current` is
 *  the record read just before saving, so a PIN or pause changed elsewhere
 *  since the tab opened is kept. */
export function applyForm(current: AccountSettings, f: SafeForm): AccountSettings {
  return {
    ...current,
    quietEnabled: f.quietEnabled,
    quietFrom: f.quietFrom,
    quietTo: f.quietTo,
    dailyCap: capOf(f.dailyCap),
    phoneDailyCap: capOf(f.phoneDailyCap),
    fbDailyCap: capOf(f.fbDailyCap),
  };
}
