// Records and rules shared by the Facebook tabs: group predicates, filters and
// tags, the ticked-group analysis of the compose tab, and the campaigns, labels
// and texts of the posts tab.
import type { Account } from '../../api/types';
import { fmtAbs, fmtRel } from '../../lib/time';
import { cancelledState } from '../jobs/model';

export interface FbGroup {
  id: string;
  accountId?: string;
  fbId: string;
  name: string;
  url: string;
  note?: string | null;
  syncedAt: number;
  lastPostedAt?: number | null;
  createdAt?: number;
  privacy: string;
  joined: boolean;
  source: string;
  members?: string | null;
  postable?: boolean | null;
  profileId?: string | null;
}

/** A group found by search; sent back to the core exactly as received. */
export interface FoundGroup {
  fbId: string;
  name: string;
  url: string;
  privacy?: string | null;
  members?: string | null;
  joined?: boolean | null;
  [key: string]: unknown;
}

export interface GroupAddResult {
  found: number;
  added: number;
  ids: string[];
}

export interface FbPost {
  id: string;
  accountId?: string;
  groupId?: string | null;
  groupName: string;
  groupUrl: string;
  text: string;
  images: string[];
  status: string;
  postUrl?: string | null;
  error?: string | null;
  createdAt: number;
  postedAt?: number | null;
  runAt: number;
  batchId?: string | null;
  attempts: number;
  profileId?: string | null;
  profileName?: string | null;
}

export interface FbSchedulerInfo {
  paused: boolean;
  quietNow: boolean;
  dailyCap: number;
  postedToday: number;
  capped: boolean;
  queued: number;
  nextRunAt: number | null;
  busy: boolean;
}

export type ProfileOf = Pick<Account, 'fbProfileId'>;

const WEEK_SECS = 604_800;

export const nowSecs = () => Math.floor(Date.now() / 1000);

// ---- groups -------------------------------------------------------------------

/** A group's privacy in words, when it is known. */
export const PRIVACY: Record<string, string> = { private: 'riêng tư', public: 'công khai' };

export const SOURCE_LABELS: Record<string, string> = { joined: 'Đã tham gia', search: 'Tìm được', import: 'Từ file' };

export function isOtherProfile(g: Pick<FbGroup, 'profileId'>, a: ProfileOf): boolean {
  return !!g.profileId && !!a.fbProfileId && g.profileId !== a.fbProfileId;
}

export function isNotPostable(g: FbGroup, a: ProfileOf): boolean {
  return (g.privacy === 'private' && !g.joined) || g.postable === false || isOtherProfile(g, a);
}

export function isRecentlyPosted(g: Pick<FbGroup, 'lastPostedAt'>, now: number = nowSecs()): boolean {
  return g.lastPostedAt != null && now - g.lastPostedAt < WEEK_SECS;
}

export const lacksDetails = (g: FbGroup) => g.privacy === 'unknown' || !g.members;

/** White space runs collapsed, trimmed, lower-cased. */
export const normName = (s: string) => s.replace(/\s+/g, ' ').trim().toLowerCase();

export interface GroupFilter {
  showOther: boolean;
  source: string;
  text: string;
}

/** Rows left after hiding other profiles; the source and name filters are
 *  applied only when `withFilters`. */
export function visibleGroups(list: FbGroup[], a: ProfileOf, f: GroupFilter, withFilters = true): FbGroup[] {
  let rows = f.showOther ? list : list.filter((g) => !isOtherProfile(g, a));
  if (!withFilters) return rows;
  if (f.source !== 'all') rows = rows.filter((g) => g.source === f.source);
  const needle = normName(f.text);
  if (needle) rows = rows.filter((g) => normName(g.name).includes(needle) || (g.fbId ?? '').toLowerCase().includes(needle));
  return rows;
}

export function groupCounts(list: FbGroup[], a: ProfileOf) {
  let joined = 0,
    found = 0,
    fromFile = 0,
    lastRead = 0,
    other = 0;
  for (const g of list) {
    if (g.source === 'joined') {
      joined++;
      lastRead = Math.max(lastRead, g.syncedAt || 0);
    } else if (g.source === 'search') found++;
    else fromFile++;
    if (isOtherProfile(g, a)) other++;
  }
  return { joined, found, fromFile, lastRead, other };
}

export interface Tag {
  text: string;
  strong?: boolean;
  title?: string;
}

/** The tags of a group row, in their order (the last-post time is apart). */
export function groupTags(g: FbGroup, a: ProfileOf): Tag[] {
  const tags: Tag[] = [];
  if (isOtherProfile(g, a))
    tags.push({
      text: 'hồ sơ khác',
      strong: true,
      title: 'Nhóm này được đọc khi Facebook đang ở hồ sơ / trang khác; đọc lại danh sách hoặc chuyển hồ sơ trước khi đăng',
    });
  if (PRIVACY[g.privacy]) tags.push({ text: PRIVACY[g.privacy] });
  if (g.members) tags.push({ text: `${g.members} tv` });
  if (g.source === 'search') tags.push({ text: 'tìm được' });
  else if (g.source === 'import') tags.push({ text: 'từ file' });
  if (!g.joined) tags.push({ text: 'chưa tham gia' });
  if (g.postable === false)
    tags.push({
      text: '⛔ không đăng được',
      strong: true,
      title: 'Lần đăng trước không thấy ô soạn bài; nhóm này sẽ bị bỏ qua khi lên lịch',
    });
  return tags;
}

export function lastPostTag(g: FbGroup, now: number = nowSecs()): { text: string; warn: boolean; title: string } {
  return {
    text: fmtRel(g.lastPostedAt, now * 1000),
    warn: isRecentlyPosted(g, now),
    title: g.lastPostedAt ? `Đăng lần cuối ${fmtAbs(g.lastPostedAt)}` : 'Chưa đăng bài nào qua tool',
  };
}

/** The compose tab's reading of the ticked groups. Of those not joined that
 *  may take the post, `toJoin` are known to be public; `unknown` are not
 *  known to be either (the post routine reads the group's page first). */
export function analyseTicked(ticked: FbGroup[], a: ProfileOf, now: number = nowSecs()) {
  let recent = 0,
    skipped = 0,
    toJoin = 0,
    unknown = 0,
    other = 0;
  for (const g of ticked) {
    const blocked = isNotPostable(g, a);
    if (isRecentlyPosted(g, now)) recent++;
    if (blocked) skipped++;
    if (!g.joined && !blocked) g.privacy === 'public' ? toJoin++ : unknown++;
    if (isOtherProfile(g, a)) other++;
  }
  return { recent, skipped, toJoin, unknown, other };
}

/** The line about ticked groups not joined whose privacy is not known. */
export const unknownPrivacyText = (n: number) =>
  `${n} nhóm chưa tham gia, chưa rõ công khai hay riêng tư: tool xem trang nhóm trước khi đăng, riêng tư thì bỏ qua, còn lại bấm Tham gia (cần duyệt thì bỏ qua).`;

/** "45–65" with an extra wait, "45" without. */
export const gapRange = (gap: number, jitter: number) => (jitter > 0 ? `${gap}–${gap + jitter}` : `${gap}`);

/** Minutes until the last of n groups is posted, as computed. */
export const totalMinutes = (n: number, gap: number, jitter: number) => (n - 1) * (gap + jitter / 2);

/** Floor of a typed number, `min` for an empty or invalid entry, never below `min`. */
export function wholeAtLeast(raw: string, min: number): number {
  const v = Math.floor(Number(raw));
  return raw.trim() === '' || !Number.isFinite(v) ? min : Math.max(min, v);
}

/** Local "YYYY-MM-DDTHH:MM" text of a moment, in the machine's time zone. */
export function localDateTime(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export const FB_DESKTOP = 'https://www.facebook.com';
export const FB_MOBILE = 'https://m.facebook.com';

// ---- posts --------------------------------------------------------------------

const STATUS: Record<string, [string, string]> = {
  queued: ['chờ', ''],
  posting: ['đang đăng', 'warn'],
  posted: ['đã đăng', 'ok'],
  pending_approval: ['chờ duyệt', 'ok'],
  failed: ['lỗi', 'err'],
  cancelled: ['đã huỷ', 'muted'],
  skipped: ['bỏ qua', 'warn'],
  dry_run: ['thử khô', 'muted'],
};

export function postStatus(status: string): { text: string; cls: string } {
  const s = STATUS[status];
  return s ? { text: s[0], cls: s[1] } : { text: status, cls: '' };
}

export const isDone = (p: Pick<FbPost, 'status'>) => p.status === 'posted' || p.status === 'pending_approval';
export const isFailedOrSkipped = (p: Pick<FbPost, 'status'>) => p.status === 'failed' || p.status === 'skipped';
export const isRunnablePost = (p: Pick<FbPost, 'status'>) =>
  p.status === 'queued' || p.status === 'failed' || p.status === 'skipped' || p.status === 'cancelled';

export interface Campaign {
  key: string;
  name: string;
  createdAt: number;
  posts: FbPost[];
  total: number;
  done: number;
  failed: number;
  skipped: number;
  cancelled: number;
  queued: number;
  posting: number;
  nextRunAt: number | null;
}

export const campaignKey = (p: Pick<FbPost, 'id' | 'batchId'>) => p.batchId || `single:${p.id}`;

export function campaignName(first: Pick<FbPost, 'text' | 'images'>): string {
  const line = (first.text ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== '');
  const n = first.images?.length ?? 0;
  const name = line ?? (n > 0 ? `${n} ảnh` : '(trống)');
  return [...name].slice(0, 60).join('');
}

/** Campaigns of a post list, newest first. */
export function buildCampaigns(posts: FbPost[]): Campaign[] {
  const byKey = new Map<string, Campaign>();
  for (const p of posts) {
    const key = campaignKey(p);
    let c = byKey.get(key);
    if (!c) {
      c = {
        key,
        name: campaignName(p),
        createdAt: p.createdAt,
        posts: [],
        total: 0,
        done: 0,
        failed: 0,
        skipped: 0,
        cancelled: 0,
        queued: 0,
        posting: 0,
        nextRunAt: null,
      };
      byKey.set(key, c);
    }
    c.posts.push(p);
    c.total++;
    c.createdAt = Math.min(c.createdAt, p.createdAt);
    if (isDone(p)) c.done++;
    else if (p.status === 'failed') c.failed++;
    else if (p.status === 'skipped') c.skipped++;
    else if (p.status === 'cancelled') c.cancelled++;
    else if (p.status === 'posting') c.posting++;
    else if (p.status === 'queued') {
      c.queued++;
      if (c.nextRunAt === null || p.runAt < c.nextRunAt) c.nextRunAt = p.runAt;
    }
  }
  return [...byKey.values()].sort((a, b) => b.createdAt - a.createdAt);
}

export const campaignFinished = (c: Campaign) => c.done + c.failed + c.skipped + c.cancelled;

/** What the queued posts of an account wait for: its posting state, and the
 *  time of the last load (a next time is shown only while it is ahead). */
export type PostWaiting = { info: FbSchedulerInfo | null; now: number };

function waitText(next: number, w: PostWaiting): string {
  const s = w.info;
  if (s?.paused) return 'lịch đăng đang tạm dừng';
  if (s?.quietNow) return 'đang trong giờ im lặng';
  if (s?.capped) return 'đã đăng đủ số bài hôm nay';
  return next > w.now ? `tiếp theo ${fmtAbs(next)}` : 'đã đến giờ, đang chờ đăng';
}

export function campaignState(c: Campaign, w: PostWaiting): { text: string; cls: string } {
  if (c.posting > 0) return { text: 'Đang đăng', cls: 'warn' };
  if (c.queued > 0) return { text: c.nextRunAt ? `Chờ · ${waitText(c.nextRunAt, w)}` : 'Chờ', cls: '' };
  if (c.cancelled > 0) return cancelledState(c.done, c.failed, 'đã đăng');
  if (c.failed > 0) return { text: `Xong, ${c.failed} lỗi`, cls: 'err' };
  if (c.done > 0) return { text: 'Đã đăng xong', cls: 'ok' };
  if (c.skipped > 0) return { text: 'Bỏ qua hết', cls: 'warn' };
  return { text: 'Đã huỷ', cls: '' };
}

/** The campaign's line as parts: [text, isError]. */
export function campaignLine(c: Campaign): [string, boolean][] {
  const parts: [string, boolean][] = [[`${c.done}/${c.total} đã đăng`, false]];
  if (c.failed > 0) parts.push([` · ${c.failed} lỗi`, true]);
  if (c.skipped > 0) parts.push([` · ${c.skipped} bỏ qua`, false]);
  if (c.queued > 0) parts.push([` · ${c.queued} chờ`, false]);
  if (c.cancelled > 0) parts.push([` · ${c.cancelled} huỷ`, false]);
  const p = c.total > 0 ? Math.round((campaignFinished(c) / c.total) * 100) : 0;
  parts.push([` · ${p}% · ${fmtAbs(c.createdAt)}`, false]);
  return parts;
}

/** Time shown for a post: posted time of a done post, else run, else created. */
export function postTime(p: FbPost): number {
  if (isDone(p) && p.postedAt) return p.postedAt;
  return p.runAt || p.createdAt;
}

/** The first line of a post's error (a post with a link shows "Xem bài"). */
export const postResult = (p: FbPost) => (p.error ?? '').split(/\r?\n/)[0];

export function schedulerNotice(info: FbSchedulerInfo, accountName: string): string[] {
  const lines: string[] = [];
  if (info.paused) lines.push(`⏸ Lịch đăng của "${accountName}" đang tạm dừng, bài chưa đăng sẽ chờ.`);
  if (info.quietNow)
    lines.push('🌙 Đang trong khung giờ im lặng, bài sẽ đăng khi hết giờ. Đổi ở tab Cài đặt → Giờ đăng an toàn.');
  if (info.capped) lines.push(`🚦 Đã đăng đủ ${info.dailyCap} bài hôm nay, phần còn lại chờ sang ngày mai.`);
  if (info.busy)
    lines.push(
      '⏳ Cửa sổ Facebook của tài khoản đang được dùng (đăng bài / đọc nhóm / tìm nhóm); việc khác xếp hàng chờ tới lượt.',
    );
  return lines;
}

export function postsSummary(shown: FbPost[], selected: number, info: FbSchedulerInfo | null, now: number): string {
  const waiting = shown.filter((p) => p.status === 'queued' || p.status === 'posting').length;
  const done = shown.filter(isDone).length;
  const bad = shown.filter(isFailedOrSkipped).length;
  let s = `${waiting} chờ · ${done} đã đăng · ${bad} lỗi / bỏ qua`;
  if (selected > 0) s += ` · đã chọn ${selected}`;
  if (info) {
    s += ` · hôm nay ${info.postedToday}${info.dailyCap > 0 ? `/${info.dailyCap}` : ''} bài`;
    if (!info.paused && !info.quietNow && !info.capped && info.queued > 0 && info.nextRunAt)
      s += info.nextRunAt > now ? ` · bài tiếp theo lúc ${fmtAbs(info.nextRunAt)}` : ' · bài tiếp theo: đã đến giờ, đang chờ đăng';
  }
  return s;
}
