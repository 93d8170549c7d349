// JSON records exchanged with the core (only the fields the UI reads or sends).

export type AccountKind = 'zalo' | 'facebook' | string;

export interface Account {
  id: string;
  name: string;
  kind: AccountKind;
  zaloName: string | null;
  status: string;
  createdAt: number;
  lastSeen: number | null;
  avatar: string | null;
  fbProfileId?: string | null;
  fbProfileName?: string | null;
  fbProfileKind?: string | null;
}

export interface AccountOverview {
  sentToday: number;
  pending: number;
  running: number;
  doneTotal: number;
  failed7d: number;
  lastSentAt: number | null;
  nextRunAt: number | null;
  batchesActive: number;
  friends: number;
  groups: number;
  unread: number;
  pinned: number;
  dailyCap: number;
  syncedAt: number | null;
  quietNow: boolean;
  paused: boolean;
}

/** Reply of zalo_status: the page's status object plus windowOpen, or a
 *  short object when the page cannot answer. */
export interface PageStatus {
  windowOpen?: boolean;
  loggedIn?: boolean;
  host?: string | null;
  url?: string | null;
  title?: string | null;
  error?: string | null;
  checkpoint?: boolean;
  loginPage?: boolean;
  variant?: string | null;
  userAgent?: string | null;
  /** The start page could not be loaded; the core loads it again by itself. */
  loadError?: PageLoadError | null;
  [key: string]: unknown;
}

export interface PageLoadError {
  /** "Không tải được trang Zalo: {reason}. Tự tải lại sau 15 giây." */
  text: string;
  reason: string;
  /** The web engine's own words, if any. */
  detail: string | null;
  failures: number;
  /** Null while a new load is under way. */
  reloadInSecs: number | null;
}

export interface AppSettings {
  notifications: boolean;
  preventSleep: boolean;
  closeToTray: boolean;
  autostart: boolean;
}

export interface AccountSettings {
  schedulerPaused?: boolean;
  quietEnabled?: boolean;
  quietFrom?: string;
  quietTo?: string;
  dailyCap?: number;
  phoneDailyCap?: number;
  hiddenPin?: string;
  autoReplyEnabled?: boolean;
  fbUserAgent?: string | null;
  fbDailyCap?: number;
  [key: string]: unknown;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface WindowBusy {
  accountId: string;
  busy: boolean;
  note: string | null;
}

export interface ContactsChanged {
  accountId: string;
  friends: number;
  groups: number;
  auto: boolean;
}

export interface ZaloExport {
  accountId: string;
  targetId: string;
  name: string;
}

export interface EnrichProgress {
  accountId: string;
  done: number;
  total: number;
  name: string | null;
}

export interface ExportProgress {
  phase: string;
  done: number;
  total: number;
  note: string | null;
}

export interface BridgeEvent {
  accountId: string;
  kind: string;
  payload: unknown;
  t: number;
}

/** Page event "members-progress", forwarded inside "bridge-event". */
export interface MembersProgress {
  phase: string;
  done: number;
  total: number;
}

/** Reply of export_conversation (times in milliseconds). */
export interface ConversationExportResult {
  dir: string;
  html: string;
  messages: number;
  images: number;
  failedImages: number;
  firstTs: number | null;
  lastTs: number | null;
}

/** Reply of export_group_members. */
export interface MembersExportResult {
  dir: string;
  csv: string;
  members: number;
  withIds: number;
  idOnly: number;
  total: number | null;
  restricted: boolean;
}

/** One member of list_group_members. */
export interface GroupMember {
  uid: string | null;
  name: string;
  avatar?: string | null;
  role?: string;
  me?: boolean;
  isFriend?: boolean;
}

/** Row of friend_list. */
export interface FriendRequest {
  id: string;
  accountId: string;
  uid: string;
  name: string;
  groupId: string;
  groupName: string;
  status: string;
  message: string | null;
  error: string | null;
  createdAt: number;
  sentAt: number | null;
  recalledAt: number | null;
  updatedAt: number;
  phone: string | null;
}

/** The friend-request campaign settings of one account. */
export interface FriendSettings {
  enabled: boolean;
  autoRecall: boolean;
  perDay: number;
  gapSecs: number;
  recallDays: number;
  message: string;
  phoneMessage: string;
}

/** Payload of "friends-bulk". */
export interface FriendsBulkProgress {
  accountId: string;
  kind: string;
  done?: number;
  total?: number;
  running: boolean;
  note?: string | null;
}

export interface FriendImportResult {
  added: number;
  alreadyListed: number;
  alreadyFriends: number;
  me: boolean;
  invalid: number;
  groupName: string;
}

export interface FriendPhoneImportResult {
  added: number;
  alreadyListed: number;
  invalid: number;
}

export interface RecallAllResult {
  recalled: number;
  names: string[];
  emptyAfter?: boolean;
}

/** Record arguments of save_template and save_auto_reply. */
export interface TemplateInput {
  accountId: string;
  id?: string | null;
  name: string;
  text: string;
  images: string[];
  splitImages: boolean;
}

export interface AutoReplyInput {
  accountId: string;
  id?: string | null;
  keywords: string;
  matchMode: string;
  scope: string;
  reply: string;
  cooldownSecs: number;
  enabled: boolean;
}

/** Row of list_auto_replies: the saved input with its id and times. */
export interface AutoReply extends Omit<AutoReplyInput, 'id'> {
  id: string;
  createdAt?: number;
  updatedAt?: number;
}

/** Row of auto_reply_log, newest first. */
export interface AutoReplyLog {
  id: number;
  targetId?: string;
  targetName: string;
  ruleId?: string;
  incoming: string;
  reply: string;
  error: string | null;
  at: number;
}

/** Row of list_thread_autoreply: an override set from the conversation bar. */
export interface ThreadOverride {
  targetId: string;
  targetName: string;
  mode: string;
  label: string;
  updatedAt?: number;
}

/** Row of list_contacts; imported recipients share the shape (kind "member"
 *  or "phone") with a few fields of their own. */
export interface Contact {
  accountId: string;
  id: string;
  kind: string;
  name: string;
  avatar: string | null;
  source?: string | null;
  hidden?: boolean;
  raw?: unknown;
  pinned?: boolean;
  unread?: number;
  lastMsgAt?: number | null;
  excluded?: boolean;
  tags?: string[];
  viaGroupId?: string;
  viaGroupName?: string;
  phone?: string;
}

/** One recipient handed to add_jobs. */
export interface NewJobTarget {
  id: string;
  name: string;
  viaGroupId?: string;
  viaGroupName?: string;
  phone?: string;
}

export interface MemberTarget {
  uid: string;
  name: string;
  groupId: string;
  groupName: string;
  isFriend?: boolean;
}

export interface PhoneImportResult {
  targets: { phone: string; name: string }[];
  invalid: number;
}

export interface Template {
  id: string;
  accountId: string;
  name: string;
  text: string;
  images: string[];
  splitImages: boolean;
  createdAt?: number;
  updatedAt: number;
}

export interface Job {
  id: string;
  accountId: string;
  targetId: string;
  targetName: string;
  text: string;
  runAt: number;
  status: string;
  result: string | null;
  sentText: string | null;
  error: string | null;
  attempts: number;
  createdAt?: number;
  images: string[];
  splitImages: boolean;
  batchId: string | null;
  sentAt: number | null;
  viaGroupId?: string | null;
  viaGroupName: string | null;
  phone: string | null;
  /** Running and handed to its page (the page may be sending it); a running
   *  job without it still waits for its page. */
  atPage?: boolean;
}

export interface Batch {
  id: string;
  accountId: string;
  name: string;
  createdAt: number;
  total: number;
  pending: number;
  running: number;
  /** Of the running jobs, those handed to their page. */
  atPage?: number;
  done: number;
  failed: number;
  cancelled: number;
  nextRunAt: number | null;
}

/** A campaign's or an account's jobs counted by status. */
export type JobCounts = Pick<Batch, 'total' | 'pending' | 'running' | 'atPage' | 'done' | 'failed' | 'cancelled' | 'nextRunAt'>;

export interface SendStatus {
  accountId?: string;
  paused: boolean;
  quietNow: boolean;
  quietEnabled?: boolean;
  quietFrom: string;
  quietTo: string;
  dailyCap: number;
  sentToday: number;
  capped: boolean;
  phoneDailyCap: number;
  phoneSentToday: number;
  phoneCapped?: boolean;
}
