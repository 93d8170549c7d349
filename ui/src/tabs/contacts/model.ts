// The combined recipient list of the contacts and send tabs: the account's
// contacts followed by the recipients imported from files, with its filters,
// ordering, counts and the records kept in local storage.
import type { Contact, MemberTarget, NewJobTarget, PhoneImportResult } from '../../api/types';
import { keptPerAccount, storageGetList, storageSetList } from '../../lib/storage';

export type KindFilter = 'all' | 'friend' | 'group' | 'member' | 'phone';
export type Order = 'recent' | 'name';
export const EXCLUDED_TAG = '__excluded';

export interface ListFilters {
  text: string;
  kind: KindFilter;
  tag: string;
  order: Order;
}

export const NO_FILTERS: ListFilters = { text: '', kind: 'all', tag: '', order: 'recent' };

const collator = new Intl.Collator('vi');
export const viCompare = (a: string, b: string) => collator.compare(a, b);

export function normalizeText(s: string): string {
  return s.replace(/\s+/g, ' ').trim().toLowerCase();
}

export function matches(row: Contact, f: ListFilters): boolean {
  if (f.kind !== 'all' && row.kind !== f.kind) return false;
  if (f.tag === EXCLUDED_TAG) {
    if (!row.excluded) return false;
  } else if (f.tag && !(row.tags ?? []).includes(f.tag)) return false;
  const q = normalizeText(f.text);
  return !q || normalizeText(row.name ?? '').includes(q);
}

/** The rows shown under the filters, in the chosen order. */
export function shownRows(rows: Contact[], f: ListFilters): Contact[] {
  const out = rows.filter((r) => matches(r, f));
  if (f.order === 'recent') {
    out.sort(
      (a, b) =>
        Number(!!b.pinned) - Number(!!a.pinned) ||
        (b.lastMsgAt ?? 0) - (a.lastMsgAt ?? 0) ||
        viCompare(a.name ?? '', b.name ?? ''),
    );
  }
  return out;
}

/** "{p} người, {g} nhóm" (each only when not zero), or "0 người nhận". */
export function recipientCountText(rows: Contact[]): string {
  const g = rows.filter((r) => r.kind === 'group').length;
  const p = rows.length - g;
  const parts = [p ? `${p} người` : '', g ? `${g} nhóm` : ''].filter(Boolean);
  return parts.length ? parts.join(', ') : '0 người nhận';
}

/** Distinct tags of the contacts in Vietnamese collation, and the number of
 *  excluded contacts. */
export function tagInfo(contacts: Contact[]): { tags: string[]; excluded: number } {
  const tags = new Set<string>();
  let excluded = 0;
  for (const c of contacts) {
    for (const t of c.tags ?? []) tags.add(t);
    if (c.excluded) excluded++;
  }
  return { tags: [...tags].sort(viCompare), excluded };
}

export function isImported(r: Contact): boolean {
  return r.kind === 'member' || r.kind === 'phone';
}

// ---- imported recipients ----------------------------------------------------

const importedKey = (accountId: string) => `imported_members:${accountId}`;

const isRecord = (v: unknown): v is Contact =>
  !!v && typeof v === 'object' && typeof (v as Contact).id === 'string' && typeof (v as Contact).kind === 'string';

export function loadImported(accountId: string): Contact[] {
  return storageGetList(importedKey(accountId), isRecord);
}

export function saveImported(accountId: string, list: Contact[]): void {
  storageSetList(importedKey(accountId), list);
}

function baseRecord(accountId: string): Omit<Contact, 'id' | 'kind' | 'name'> {
  return {
    accountId,
    avatar: null,
    source: 'csv',
    hidden: false,
    raw: null,
    pinned: false,
    unread: 0,
    lastMsgAt: null,
    excluded: false,
    tags: [],
  };
}

export interface Merge {
  added: Contact[];
  skipped: number;
}

/** Member rows of a members file as imported records. Ids already in the
 *  combined list are skipped, and so is a second row of the same id within
 *  the file: nobody is listed twice. */
export function mergeMembers(accountId: string, known: Iterable<string>, members: MemberTarget[]): Merge {
  const seen = new Set(known);
  const added: Contact[] = [];
  let skipped = 0;
  for (const m of members) {
    const id = String(m.uid);
    if (seen.has(id)) {
      skipped++;
      continue;
    }
    seen.add(id);
    added.push({
      ...baseRecord(accountId),
      id,
      kind: 'member',
      name: m.name || id,
      viaGroupId: m.groupId,
      viaGroupName: m.groupName,
    });
  }
  return { added, skipped };
}

/** Phone targets as imported records ("p:{phone}"), skipping ids already
 *  listed and repeats within the file. */
export function mergePhones(accountId: string, known: Iterable<string>, result: PhoneImportResult): Merge {
  const seen = new Set(known);
  const added: Contact[] = [];
  let skipped = 0;
  for (const t of result.targets ?? []) {
    const id = `p:${t.phone}`;
    if (seen.has(id)) {
      skipped++;
      continue;
    }
    seen.add(id);
    added.push({ ...baseRecord(accountId), id, kind: 'phone', name: t.name || t.phone, phone: t.phone });
  }
  return { added, skipped };
}

export function memberImportText(added: number, skipped: number): string {
  return `Đã thêm ${added} thành viên từ file` + (skipped ? `, bỏ qua ${skipped} người đã có trong danh sách` : '');
}

export function phoneImportText(added: number, skipped: number, invalid: number): string {
  return (
    `Đã thêm ${added} số điện thoại từ file` +
    (skipped ? `, ${skipped} số đã có` : '') +
    (invalid ? `, bỏ ${invalid} dòng không phải số hợp lệ` : '') +
    '. Zalo giới hạn tìm theo số, xem mục Giờ gửi an toàn.'
  );
}

/** The send targets of the picked rows: not excluded, in the order of the
 *  combined list, each id once. */
export function buildTargets(rows: Contact[], selected: Set<string>): NewJobTarget[] {
  const seen = new Set<string>();
  const out: NewJobTarget[] = [];
  for (const r of rows) {
    if (!selected.has(r.id) || r.excluded || seen.has(r.id)) continue;
    seen.add(r.id);
    if (r.kind === 'member') out.push({ id: r.id, name: r.name, viaGroupId: r.viaGroupId, viaGroupName: r.viaGroupName });
    else if (r.kind === 'phone') out.push({ id: r.id, name: r.name, phone: r.phone });
    else out.push({ id: r.id, name: r.name });
  }
  return out;
}

// ---- in-memory hand-overs (live until the page reloads) ----------------------

const handOver = keptPerAccount(new Map<string, string[]>());
const refreshed = keptPerAccount(new Set<string>());

export function putHandOver(accountId: string, ids: string[]): void {
  handOver.set(accountId, ids);
}

export function takeHandOver(accountId: string): string[] | undefined {
  const ids = handOver.get(accountId);
  handOver.delete(accountId);
  return ids;
}

/** True the first time it is asked for an account since the page loaded. */
export function firstRefresh(accountId: string): boolean {
  if (refreshed.has(accountId)) return false;
  refreshed.add(accountId);
  return true;
}
