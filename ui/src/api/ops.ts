// One operation per core command, with its argument shaping. Screens call
// these, never a command by name. Absent optional parameters go out as null.
import { isArray } from '../lib/same';
import { detectTransport, type Transport, type Unlisten } from './transport';
import type {
  Account,
  AccountOverview,
  AccountSettings,
  AppSettings,
  AutoReply,
  AutoReplyInput,
  AutoReplyLog,
  BridgeEvent,
  Box,
  ContactsChanged,
  EnrichProgress,
  ExportProgress,
  JobCounts,
  PageStatus,
  TemplateInput,
  ThreadOverride,
  UpdateInfo,
  UpdateProgress,
  WindowBusy,
  ZaloExport,
} from './types';
// Replies of the friend-request, export and group-member commands.
import type {
  ConversationExportResult,
  FriendImportResult,
  FriendPhoneImportResult,
  FriendRequest,
  FriendSettings,
  FriendsBulkProgress,
  GroupMember,
  MembersExportResult,
  MembersProgress,
  RecallAllResult,
} from './types';

let transport: Transport | null = null;

export function setTransport(t: Transport): void {
  transport = t;
}

export function getTransport(): Transport {
  if (!transport) transport = detectTransport();
  return transport;
}

function shape(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) out[k] = v === undefined ? null : v;
  return out;
}

function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return getTransport().invoke(cmd, shape(args)) as Promise<T>;
}

type Id = string;
type Opt<T> = T | null | undefined;

export const api = {
  // Accounts and pages
  listAccounts: () => call<Account[]>('list_accounts'),
  addAccount: (name?: Opt<string>, kind?: Opt<string>) =>
    call<Account>('add_account', { name: name ?? null, kind: kind ?? 'zalo' }),
  renameAccount: (id: Id, name: string) => call<null>('rename_account', { id, name }),
  removeAccount: (id: Id) => call<null>('remove_account', { id }),
  accountOverview: (accountId: Id) => call<AccountOverview>('account_overview', { accountId }),
  openZalo: (accountId: Id) => call<null>('open_zalo', { accountId }),
  closeZalo: (accountId: Id) => call<null>('close_zalo', { accountId }),
  setZaloViewport: (accountId: Id, box?: Opt<Box>) =>
    call<null>('set_zalo_viewport', {
      accountId,
      x: box ? box.x : 0,
      y: box ? box.y : 0,
      w: box ? box.w : 0,
      h: box ? box.h : 0,
      visible: !!box,
    }),
  zaloStatus: (accountId: Id) => call<PageStatus>('zalo_status', { accountId }),
  zaloCall: (accountId: Id, method: string, params?: unknown, timeoutMs?: Opt<number>) =>
    call<unknown>('zalo_call', { accountId, method, params: params ?? null, timeoutMs: timeoutMs ?? null }),
  queueSnapshot: () => call<unknown>('queue_snapshot'),
  listThreadAutoReply: (accountId: Id) => call<ThreadOverride[]>('list_thread_autoreply', { accountId }),
  clearThreadAutoReply: (accountId: Id, targetId: string) =>
    call<null>('clear_thread_autoreply', { accountId, targetId }),

  // Settings
  accountSettings: (accountId: Id) => call<AccountSettings>('account_settings', { accountId }),
  saveAccountSettings: (accountId: Id, settings: AccountSettings) =>
    call<unknown>('save_account_settings', { accountId, settings }),
  appSettings: () => call<AppSettings>('app_settings'),
  saveAppSettings: (settings: AppSettings) => call<AppSettings | null>('save_app_settings', { settings }),
  trayStatus: () => call<{ shown: boolean } | null>('tray_status'),

  // Shell services
  checkUpdate: () => call<UpdateInfo | null>('check_update'),
  installUpdate: () => call<null>('install_update'),
  cancelExport: () => call<null>('cancel_export'),
  facebookUserAgents: () => call<unknown>('facebook_user_agents'),

  // Contacts and recipients
  listContacts: (accountId: Id, kind?: Opt<string>) => call<unknown[]>('list_contacts', { accountId, kind: kind ?? null }),
  syncContacts: (accountId: Id) => call<unknown[]>('sync_contacts', { accountId }),
  refreshThreads: (accountId: Id) => call<unknown>('refresh_threads', { accountId }),
  setContactsExcluded: (accountId: Id, ids: string[], excluded: boolean) =>
    call<unknown>('set_contacts_excluded', { accountId, ids, excluded }),
  setContactsTag: (accountId: Id, ids: string[], tag: string, add: boolean) =>
    call<unknown>('set_contacts_tag', { accountId, ids, tag, add }),
  importMemberTargets: (path: string) => call<unknown>('import_member_targets', { path }),
  importPhoneTargets: (path: string) => call<unknown>('import_phone_targets', { path }),

  // Templates and sending
  listTemplates: (accountId: Id) => call<unknown[]>('list_templates', { accountId }),
  saveTemplate: (t: TemplateInput) =>
    call<unknown>('save_template', {
      accountId: t.accountId,
      id: t.id ?? null,
      name: t.name,
      text: t.text,
      images: t.images,
      splitImages: t.splitImages,
    }),
  deleteTemplate: (id: Id) => call<null>('delete_template', { id }),
  renderPreview: (text: string, name?: Opt<string>) => call<string>('render_preview', { text, name }),
  addJobs: (
    accountId: Id,
    targets: unknown[],
    text: string,
    runAt: number | null,
    gapSecs: number | null,
    images: string[],
    repeat: number,
    repeatEverySecs: number,
    roundStarts?: Opt<number[]>,
    splitImages?: Opt<boolean>,
    batchName?: Opt<string>,
  ) =>
    call<unknown>('add_jobs', {
      accountId,
      targets,
      text,
      runAt,
      gapSecs,
      images,
      repeat,
      repeatEverySecs,
      roundStarts: roundStarts ?? null,
      splitImages: splitImages ?? false,
      batchName: batchName ?? null,
    }),

  // Jobs and batches
  listJobs: (accountId?: Opt<Id>, limit?: Opt<number>, batchId?: Opt<string>) =>
    call<unknown[]>('list_jobs', { accountId: accountId ?? null, batchId: batchId ?? null, limit: limit ?? 200 }),
  deleteJob: (id: Id) => call<null>('delete_job', { id }),
  deleteJobs: (ids: string[]) => call<unknown>('delete_jobs', { ids }),
  clearJobs: (status?: Opt<string>, accountId?: Opt<Id>, batchId?: Opt<string>) =>
    call<unknown>('clear_jobs', { status: status ?? null, accountId: accountId ?? null, batchId: batchId ?? null }),
  countJobs: (accountId: Id) => call<JobCounts>('count_jobs', { accountId }),
  cancelJob: (id: Id) => call<null>('cancel_job', { id }),
  runJobsNow: (ids: string[]) => call<unknown>('run_jobs_now', { ids }),
  listBatches: (accountId?: Opt<Id>, limit?: Opt<number>) =>
    call<unknown[]>('list_batches', { accountId: accountId ?? null, limit: limit ?? 100 }),
  renameBatch: (id: Id, name: string) => call<null>('rename_batch', { id, name }),
  cancelBatch: (id: Id) => call<unknown>('cancel_batch', { id }),
  retryBatch: (id: Id) => call<unknown>('retry_batch', { id }),
  deleteBatch: (id: Id) => call<unknown>('delete_batch', { id }),
  schedulerInfo: (accountId: Id) => call<unknown>('scheduler_info', { accountId }),

  // Auto-reply
  listAutoReplies: (accountId: Id) => call<AutoReply[]>('list_auto_replies', { accountId }),
  saveAutoReply: (r: AutoReplyInput) =>
    call<AutoReply>('save_auto_reply', {
      accountId: r.accountId,
      id: r.id ?? null,
      keywords: r.keywords,
      matchMode: r.matchMode,
      scope: r.scope,
      reply: r.reply,
      cooldownSecs: r.cooldownSecs,
      enabled: r.enabled,
    }),
  deleteAutoReply: (id: Id) => call<null>('delete_auto_reply', { id }),
  autoReplyLog: (accountId: Id, limit?: Opt<number>) => call<AutoReplyLog[]>('auto_reply_log', { accountId, limit: limit ?? 50 }),

  // Friend requests
  friendImport: (accountId: Id, path: string, groupId?: Opt<string>, groupName?: Opt<string>) =>
    call<FriendImportResult>('friend_import', { accountId, path, groupId, groupName }),
  friendImportPhones: (accountId: Id, path: string) =>
    call<FriendPhoneImportResult>('friend_import_phones', { accountId, path }),
  friendList: (accountId: Id) => call<FriendRequest[]>('friend_list', { accountId }),
  friendDelete: (ids: string[]) => call<unknown>('friend_delete', { ids }),
  friendRequeue: (ids: string[]) => call<unknown>('friend_requeue', { ids }),
  friendSettings: (accountId: Id) => call<FriendSettings>('friend_settings', { accountId }),
  friendSaveSettings: (accountId: Id, settings: FriendSettings) =>
    call<FriendSettings>('friend_save_settings', { accountId, settings }),
  friendPreviewMessage: (accountId: Id, template: string) =>
    call<string>('friend_preview_message', { accountId, template }),
  friendSendNow: (id: Id) => call<unknown>('friend_send_now', { id }),
  friendRecallNow: (id: Id) => call<unknown>('friend_recall_now', { id }),
  friendCheckAccepted: (accountId: Id) => call<number>('friend_check_accepted', { accountId }),
  friendRecallToolSent: (accountId: Id) => call<number>('friend_recall_tool_sent', { accountId }),
  friendRecallAllZalo: (accountId: Id) => call<RecallAllResult>('friend_recall_all_zalo', { accountId }),
  friendBulkCancel: (accountId: Id) => call<unknown>('friend_bulk_cancel', { accountId }),

  // Exports and group members
  exportConversation: (
    accountId: Id,
    targetId: string,
    targetName: string,
    outDir: string,
    maxMessages?: Opt<number>,
    withImages?: Opt<boolean>,
  ) => call<ConversationExportResult>('export_conversation', { accountId, targetId, targetName, outDir, maxMessages, withImages }),
  exportGroupMembers: (accountId: Id, targetId: string, targetName: string, outDir: string, withIds?: Opt<boolean>) =>
    call<MembersExportResult>('export_group_members', { accountId, targetId, targetName, outDir, withIds }),
  cancelMembersExport: (accountId: Id) => call<unknown>('cancel_members_export', { accountId }),
  listGroupMembers: (accountId: Id, groupId: string, groupName?: Opt<string>) =>
    call<GroupMember[]>('list_group_members', { accountId, groupId, groupName }),

  // Facebook
  reloadAccountWindow: (accountId: Id) => call<null>('reload_account_window', { accountId }),
  fbListProfiles: (accountId: Id) => call<unknown>('fb_list_profiles', { accountId }),
  fbSwitchProfile: (accountId: Id, name: string) => call<unknown>('fb_switch_profile', { accountId, name }),
  fbListGroups: (accountId: Id) => call<unknown[]>('fb_list_groups', { accountId }),
  fbSyncGroups: (accountId: Id) => call<unknown>('fb_sync_groups', { accountId }),
  fbSearchGroups: (accountId: Id, keyword: string, limit?: Opt<number>) =>
    call<unknown>('fb_search_groups', { accountId, keyword, limit: limit ?? 100 }),
  fbEnrichGroups: (accountId: Id, ids?: Opt<string[]>) => call<unknown>('fb_enrich_groups', { accountId, ids: ids ?? [] }),
  fbLeaveGroup: (accountId: Id, groupId: string, dryRun?: Opt<boolean>) =>
    call<unknown>('fb_leave_group', { accountId, groupId, dryRun: dryRun ?? false }),
  fbAddGroups: (accountId: Id, groups: unknown[]) => call<unknown>('fb_add_groups', { accountId, groups }),
  fbDeleteGroup: (accountId: Id, id: Id) => call<unknown>('fb_delete_group', { accountId, id }),
  fbExportGroups: (accountId: Id, outDir: string) => call<unknown>('fb_export_groups', { accountId, outDir }),
  fbImportGroups: (accountId: Id, path: string) => call<unknown>('fb_import_groups', { accountId, path }),
  fbListPosts: (accountId: Id, limit?: Opt<number>) => call<unknown[]>('fb_list_posts', { accountId, limit: limit ?? 100 }),
  fbCreatePost: (accountId: Id, groupId: string, text: string, images: string[], dryRun?: Opt<boolean>) =>
    call<unknown>('fb_create_post', { accountId, groupId, text, images, dryRun: dryRun ?? false }),
  fbSchedulePosts: (
    accountId: Id,
    groupIds: string[],
    text: string,
    images: string[],
    startAt: number,
    gapMin: number,
    jitterMin: number,
  ) => call<unknown>('fb_schedule_posts', { accountId, groupIds, text, images, startAt, gapMin, jitterMin }),
  fbCancelPost: (id: Id) => call<unknown>('fb_cancel_post', { id }),
  fbPostNow: (id: Id) => call<unknown>('fb_post_now', { id }),
  fbDeletePost: (id: Id) => call<unknown>('fb_delete_post', { id }),
  fbSchedulerInfo: (accountId: Id) => call<unknown>('fb_scheduler_info', { accountId }),
};

// Events. Each subscription resolves to its unsubscribe function.
type Handler<T> = (payload: T) => void;

function on<T>(event: string, handler: Handler<T>): Promise<Unlisten> {
  return getTransport().listen(event, (p) => handler(p as T));
}
function onBare(event: string, handler: () => void): Promise<Unlisten> {
  return getTransport().listen(event, () => handler());
}

export const events = {
  onAccountsChanged: (h: () => void) => onBare('accounts-changed', h),
  onJobsChanged: (h: () => void) => onBare('jobs-changed', h),
  onWindowBusy: (h: Handler<WindowBusy>) => on('window-busy', h),
  onContactsChanged: (h: Handler<ContactsChanged>) => on('contacts-changed', h),
  onZaloExport: (h: Handler<ZaloExport>) => on('zalo-export', h),
  onExportProgress: (h: Handler<ExportProgress>) => on('export-progress', h),
  onMembersProgress: (h: Handler<MembersProgress>) =>
    on<BridgeEvent>('bridge-event', (e) => {
      if (e && e.kind === 'members-progress') h(e.payload as MembersProgress);
    }),
  onBridgeEvent: (h: Handler<BridgeEvent>) => on('bridge-event', h),
  onUpdateAvailable: (h: Handler<UpdateInfo>) => on('update-available', h),
  onUpdateProgress: (h: Handler<UpdateProgress>) => on('update-progress', h),
  onFacebookCheckpoint: (h: Handler<{ accountId: string }>) => on('facebook-checkpoint', h),
  onFbEnrichProgress: (h: Handler<EnrichProgress>) => on('fb-enrich-progress', h),
  onFbGroupsChanged: (h: Handler<{ accountId: string }>) => on('fb-groups-changed', h),
  onFbPostsChanged: (h: Handler<{ accountId?: string }>) => on('fb-posts-changed', h),
  onFriendsChanged: (h: () => void) => onBare('friends-changed', h),
  onFriendsBulk: (h: Handler<FriendsBulkProgress>) => on('friends-bulk', h),
  onAutoReply: (h: () => void) => onBare('auto-reply', h),
  onThreadAutoReply: (h: () => void) => onBare('thread-autoreply', h),
  onSettingsChanged: (h: Handler<{ accountId: string | null }>) => on('settings-changed', h),
};

// Shell facilities.
function native<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return getTransport().native(op, args) as Promise<T>;
}

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

export const shell = {
  pickImages: async (): Promise<string[]> => {
    const r = await native<string | string[] | null>('open_file', {
      multiple: true,
      filters: [{ name: 'Ảnh', extensions: IMAGE_EXTENSIONS }],
    });
    if (r == null) return [];
    return isArray(r) ? r : [r];
  },
  pickMemberFile: () =>
    native<string | null>('open_file', {
      title: 'Chọn file members_*.csv đã xuất',
      multiple: false,
      filters: [{ name: 'Danh sách thành viên', extensions: ['csv'] }],
    }),
  pickPhoneFile: () =>
    native<string | null>('open_file', {
      title: 'Chọn file CSV có cột số điện thoại',
      multiple: false,
      filters: [{ name: 'CSV', extensions: ['csv', 'txt'] }],
    }),
  pickCsv: () =>
    native<string | null>('open_file', { multiple: false, filters: [{ name: 'CSV / văn bản', extensions: ['csv', 'txt'] }] }),
  pickFolder: () => native<string | null>('choose_folder', { title: 'Chọn thư mục lưu hội thoại' }),
  pickDirectory: () => native<string | null>('choose_folder', {}),
  openFile: (path: string) => native<null>('open_path', { path }),
  revealInDir: (path: string) => native<null>('reveal_path', { path }),
  openUrl: (url: string) => native<null>('open_url', { url }),
  appVersion: () => native<string>('app_version', {}),
};
