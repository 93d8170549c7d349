// Texts and counts of the friends tab ("Kết bạn").
import { isArray } from '../../lib/same';
import type {
  Contact,
  FriendImportResult,
  FriendPhoneImportResult,
  FriendRequest,
  FriendSettings,
  FriendsBulkProgress,
  RecallAllResult,
} from '../../api/types';
import { wholeRefusal } from '../../lib/numbers';
import { fmtRel, startOfToday } from '../../lib/time';

/** Status words with their labels, in the order of the filter buttons. */
export const STATUSES: [string, string][] = [
  ['queued', 'Chờ gửi'],
  ['sent', 'Đã gửi'],
  ['accepted', 'Đã kết bạn'],
  ['recalled', 'Đã thu hồi'],
  ['failed', 'Lỗi'],
  ['skipped', 'Bỏ qua'],
];

export const statusLabel = (s: string) => STATUSES.find(([k]) => k === s)?.[1] ?? s;

/** The daily maximum shown before the settings are known. */
export const DEFAULT_PER_DAY = 20;

export interface FriendCounts {
  all: number;
  byStatus: Record<string, number>;
  sentToday: number;
  groups: number;
  phones: number;
}

export function friendCounts(rows: FriendRequest[], nowMs: number = Date.now()): FriendCounts {
  const byStatus: Record<string, number> = {};
  for (const [k] of STATUSES) byStatus[k] = 0;
  const today = startOfToday(nowMs);
  const groups = new Set<string>();
  let sentToday = 0;
  let phones = 0;
  for (const r of rows) {
    byStatus[r.status] = (byStatus[r.status] ?? 0) + 1;
    if (r.sentAt != null && r.sentAt >= today) sentToday++;
    if (r.phone) phones++;
    else groups.add(r.groupId);
  }
  return { all: rows.length, byStatus, sentToday, groups: groups.size, phones };
}

/** "Thời gian" column: what happened last to the row and how long ago;
 *  empty when that time is missing. */
export function timeText(r: FriendRequest, nowMs: number = Date.now()): string {
  const at = (word: string, secs: number | null | undefined) => {
    const rel = fmtRel(secs, nowMs);
    return rel ? `${word} ${rel}` : '';
  };
  switch (r.status) {
    case 'sent':
      return at('gửi', r.sentAt);
    case 'recalled':
      return at('thu hồi', r.recalledAt);
    case 'accepted':
      return at('nhận', r.updatedAt);
    case 'queued':
    case 'failed':
      return at('thêm', r.createdAt);
    default:
      return '';
  }
}

export function summaryText(c: FriendCounts, perDay: number, saved: FriendSettings | null): string {
  const on = (v: boolean) => (v ? 'đang bật' : 'tắt');
  const base =
    `Hôm nay đã gửi ${c.sentToday}/${perDay} · ${c.byStatus.queued ?? 0} chờ gửi · ` +
    `${c.byStatus.sent ?? 0} đang chờ trả lời · ${c.byStatus.accepted ?? 0} đã kết bạn`;
  return saved ? `${base} · tự động gửi ${on(saved.enabled)} · tự động thu hồi ${on(saved.autoRecall)}` : base;
}

export function listCountText(c: FriendCounts): string {
  if (!c.all) return 'Chưa có ai trong danh sách.';
  return `Đang có ${c.all} người trong danh sách: ${c.all - c.phones} từ ${c.groups} nhóm, ${c.phones} theo số điện thoại.`;
}

export function bulkText(b: FriendsBulkProgress): string {
  if (b.kind === 'tool') return `Đang thu hồi lời mời do tool gửi: ${b.done ?? 0}/${b.total ?? 0}…`;
  return b.note || 'Đang thu hồi trên Zalo…';
}

export function memberImportDone(r: FriendImportResult): string {
  let t = `Nhóm "${r.groupName}": thêm ${r.added} người`;
  if (r.alreadyListed) t += `, ${r.alreadyListed} đã có trong danh sách`;
  if (r.alreadyFriends) t += `, ${r.alreadyFriends} đã là bạn bè`;
  if (r.me) t += ', bỏ qua dòng của chính bạn';
  if (r.invalid) t += `, ${r.invalid} dòng không có ID`;
  return t;
}

export function phoneImportDone(r: FriendPhoneImportResult): string {
  let t = `Thêm ${r.added} số điện thoại vào hàng chờ`;
  if (r.alreadyListed) t += `, ${r.alreadyListed} số đã có`;
  if (r.invalid) t += `, bỏ ${r.invalid} dòng không phải số hợp lệ`;
  return t + '. Mỗi lời mời theo số tốn một lượt tìm theo SĐT của Zalo (hạn mức ở Cài đặt → Giờ gửi an toàn).';
}

export function recallAllDone(r: RecallAllResult): string {
  const n = Number(r?.recalled) || 0;
  if (n <= 0) return 'Zalo không có lời mời nào đang chờ';
  const names = isArray(r.names) ? r.names : [];
  return `Đã thu hồi ${n} lời mời trên Zalo: ${names.slice(0, 5).join(', ')}${names.length > 5 ? '…' : ''}`;
}

/** The core refuses a members file that names no group with a text holding
 *  these words; the tab then offers the source-group choice. */
export const isNoGroupError = (text: string) => text.includes('không ghi nhóm');

/** Groups offered as the source of a members file: shown, not hidden chats. */
export const sourceGroups = (contacts: Contact[]) =>
  contacts.filter((c) => c.kind === 'group' && !c.hidden && !c.id.startsWith('h:'));

/** A typed number field: whole, raised to its minimum (empty counts as 0);
 *  the maximum is only the field's hint, the core applies the limits. */
export function atLeast(typed: string, min: number): number {
  const n = Math.trunc(Number(typed));
  return Math.max(min, Number.isFinite(n) ? n : 0);
}

/** The number fields: label, and the minimum and maximum hints. */
export const NUMBER_FIELDS = {
  perDay: { label: 'Tối đa mỗi ngày', min: 1, max: 200 },
  gapSecs: { label: 'Giãn cách (giây)', min: 20, max: 3600 },
  recallDays: { label: 'Thu hồi sau (ngày)', min: 1, max: 365 },
} as const;

/** The refusal of a number the command cannot take (the core limits the
 *  others itself), or null. */
export function settingsRefusal(s: FriendSettings): string | null {
  for (const key of ['perDay', 'gapSecs', 'recallDays'] as const) {
    const r = wholeRefusal(NUMBER_FIELDS[key].label, s[key], NUMBER_FIELDS[key].min);
    if (r) return r;
  }
  return null;
}

export function sameSettings(a: FriendSettings | null, b: FriendSettings | null): boolean {
  if (!a || !b) return a === b;
  return (
    a.enabled === b.enabled &&
    a.autoRecall === b.autoRecall &&
    a.perDay === b.perDay &&
    a.gapSecs === b.gapSecs &&
    a.recallDays === b.recallDays &&
    a.message === b.message &&
    a.phoneMessage === b.phoneMessage
  );
}

export const savedText = (s: FriendSettings) =>
  s.enabled ? 'Đã lưu. Tool sẽ tự gửi lời mời theo nhịp đã đặt khi cửa sổ Zalo đang mở.' : 'Đã lưu, tự động gửi đang tắt.';
