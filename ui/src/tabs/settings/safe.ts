// The safe-sending form's fields and how they go into the stored settings.
import type { AccountSettings } from '../../api/types';
import { wholeRefusal } from '../../lib/numbers';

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

/** A typed cap: the floor of the number, at least 0 (an empty field is 0).
 *  A number too large to send stays as it is, for `capsRefusal` to name. */
export function capOf(v: number | string): number {
  const n = Math.floor(Number(v));
  return n > 0 ? n : 0;
}

export const CAP_LABELS = {
  dailyCap: 'Tối đa số tin gửi trong một ngày (0 = không giới hạn)',
  phoneDailyCap: 'Tối đa số tin gửi theo số điện thoại mỗi ngày (0 = không giới hạn)',
  fbDailyCap: 'Tối đa số bài đăng nhóm trong một ngày (0 = không giới hạn)',
} as const;

/** The refusal of a cap the command cannot take, or null. */
export function capsRefusal(f: SafeForm): string | null {
  for (const key of ['dailyCap', 'phoneDailyCap', 'fbDailyCap'] as const) {
    const r = wholeRefusal(CAP_LABELS[key], capOf(f[key]));
    if (r) return r;
  }
  return null;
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
