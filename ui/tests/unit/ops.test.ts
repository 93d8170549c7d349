import { beforeEach, describe, expect, it } from 'vitest';
import { api, events, setTransport, shell } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';

let calls: { cmd: string; args: Record<string, unknown> }[] = [];
let natives: { op: string; args: Record<string, unknown> }[] = [];
let nativeReply: unknown = null;
let t: TestTransport;

beforeEach(() => {
  calls = [];
  natives = [];
  nativeReply = null;
  t = new TestTransport({
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return null;
    },
    native: (op, args) => {
      natives.push({ op, args });
      return nativeReply;
    },
  });
  setTransport(t);
});

const A = 'acc-1';
const box = { x: 1.5, y: 2, w: 300, h: 400 };
const tpl = { accountId: A, name: 'N', text: 'T', images: ['/a.png'], splitImages: true };
const rule = { accountId: A, keywords: 'giá', matchMode: 'contains', scope: 'all', reply: 'R', cooldownSecs: 60, enabled: true };

// [operation, parameters, command, argument object sent]
const TABLE: [keyof typeof api, unknown[], string, Record<string, unknown>][] = [
  ['listAccounts', [], 'list_accounts', {}],
  ['addAccount', [], 'add_account', { name: null, kind: 'zalo' }],
  ['addAccount', ['Shop', 'facebook'], 'add_account', { name: 'Shop', kind: 'facebook' }],
  ['renameAccount', [A, 'X'], 'rename_account', { id: A, name: 'X' }],
  ['removeAccount', [A], 'remove_account', { id: A }],
  ['accountOverview', [A], 'account_overview', { accountId: A }],
  ['openZalo', [A], 'open_zalo', { accountId: A }],
  ['closeZalo', [A], 'close_zalo', { accountId: A }],
  ['setZaloViewport', [A], 'set_zalo_viewport', { accountId: A, x: 0, y: 0, w: 0, h: 0, visible: false }],
  ['setZaloViewport', [A, box], 'set_zalo_viewport', { accountId: A, x: 1.5, y: 2, w: 300, h: 400, visible: true }],
  ['zaloStatus', [A], 'zalo_status', { accountId: A }],
  ['zaloCall', [A, 'toast'], 'zalo_call', { accountId: A, method: 'toast', params: null, timeoutMs: null }],
  ['zaloCall', [A, 'm', { a: 1 }, 500], 'zalo_call', { accountId: A, method: 'm', params: { a: 1 }, timeoutMs: 500 }],
  ['queueSnapshot', [], 'queue_snapshot', {}],
  ['listThreadAutoReply', [A], 'list_thread_autoreply', { accountId: A }],
  ['clearThreadAutoReply', [A, 't1'], 'clear_thread_autoreply', { accountId: A, targetId: 't1' }],
  ['accountSettings', [A], 'account_settings', { accountId: A }],
  ['saveAccountSettings', [A, { dailyCap: 5 }], 'save_account_settings', { accountId: A, settings: { dailyCap: 5 } }],
  ['appSettings', [], 'app_settings', {}],
  ['saveAppSettings', [{ notifications: true }], 'save_app_settings', { settings: { notifications: true } }],
  ['trayStatus', [], 'tray_status', {}],
  ['checkUpdate', [], 'check_update', {}],
  ['installUpdate', [], 'install_update', {}],
  ['cancelExport', [], 'cancel_export', {}],
  ['facebookUserAgents', [], 'facebook_user_agents', {}],
  ['listContacts', [A], 'list_contacts', { accountId: A, kind: null }],
  ['listContacts', [A, 'group'], 'list_contacts', { accountId: A, kind: 'group' }],
  ['syncContacts', [A], 'sync_contacts', { accountId: A }],
  ['refreshThreads', [A], 'refresh_threads', { accountId: A }],
  ['setContactsExcluded', [A, ['c'], true], 'set_contacts_excluded', { accountId: A, ids: ['c'], excluded: true }],
  ['setContactsTag', [A, ['c'], 'vip', false], 'set_contacts_tag', { accountId: A, ids: ['c'], tag: 'vip', add: false }],
  ['importMemberTargets', ['/m.csv'], 'import_member_targets', { path: '/m.csv' }],
  ['importPhoneTargets', ['/p.csv'], 'import_phone_targets', { path: '/p.csv' }],
  ['listTemplates', [A], 'list_templates', { accountId: A }],
  ['saveTemplate', [tpl], 'save_template', { ...tpl, id: null }],
  ['saveTemplate', [{ ...tpl, id: 't9' }], 'save_template', { ...tpl, id: 't9' }],
  ['deleteTemplate', ['t9'], 'delete_template', { id: 't9' }],
  ['renderPreview', ['Hi {name}'], 'render_preview', { text: 'Hi {name}', name: null }],
  ['renderPreview', ['Hi {name}', 'An'], 'render_preview', { text: 'Hi {name}', name: 'An' }],
  [
    'addJobs',
    [A, [{ id: 'c' }], 'txt', 100, 30, [], 1, 0],
    'add_jobs',
    { accountId: A, targets: [{ id: 'c' }], text: 'txt', runAt: 100, gapSecs: 30, images: [], repeat: 1, repeatEverySecs: 0, roundStarts: null, splitImages: false, batchName: null },
  ],
  [
    'addJobs',
    [A, [], 't', 1, 2, ['/i.png'], 2, 60, [1, 61], true, 'B'],
    'add_jobs',
    { accountId: A, targets: [], text: 't', runAt: 1, gapSecs: 2, images: ['/i.png'], repeat: 2, repeatEverySecs: 60, roundStarts: [1, 61], splitImages: true, batchName: 'B' },
  ],
  ['listJobs', [A], 'list_jobs', { accountId: A, batchId: null, limit: 200 }],
  ['listJobs', [], 'list_jobs', { accountId: null, batchId: null, limit: 200 }],
  ['listJobs', [A, 5000, 'b1'], 'list_jobs', { accountId: A, batchId: 'b1', limit: 5000 }],
  ['deleteJob', ['j'], 'delete_job', { id: 'j' }],
  ['deleteJobs', [['j', 'k']], 'delete_jobs', { ids: ['j', 'k'] }],
  ['clearJobs', [undefined, A], 'clear_jobs', { status: null, accountId: A, batchId: null }],
  ['clearJobs', [], 'clear_jobs', { status: null, accountId: null, batchId: null }],
  ['clearJobs', ['done'], 'clear_jobs', { status: 'done', accountId: null, batchId: null }],
  ['clearJobs', ['pending', A, 'b1'], 'clear_jobs', { status: 'pending', accountId: A, batchId: 'b1' }],
  ['countJobs', [A], 'count_jobs', { accountId: A }],
  ['cancelJob', ['j'], 'cancel_job', { id: 'j' }],
  ['runJobsNow', [['j']], 'run_jobs_now', { ids: ['j'] }],
  ['listBatches', [A], 'list_batches', { accountId: A, limit: 100 }],
  ['listBatches', [], 'list_batches', { accountId: null, limit: 100 }],
  ['renameBatch', ['b', 'N'], 'rename_batch', { id: 'b', name: 'N' }],
  ['cancelBatch', ['b'], 'cancel_batch', { id: 'b' }],
  ['retryBatch', ['b'], 'retry_batch', { id: 'b' }],
  ['deleteBatch', ['b'], 'delete_batch', { id: 'b' }],
  ['schedulerInfo', [A], 'scheduler_info', { accountId: A }],
  ['listAutoReplies', [A], 'list_auto_replies', { accountId: A }],
  ['saveAutoReply', [rule], 'save_auto_reply', { ...rule, id: null }],
  ['saveAutoReply', [{ ...rule, id: 'r1' }], 'save_auto_reply', { ...rule, id: 'r1' }],
  ['deleteAutoReply', ['r1'], 'delete_auto_reply', { id: 'r1' }],
  ['autoReplyLog', [A], 'auto_reply_log', { accountId: A, limit: 50 }],
  ['friendImport', [A, '/m.csv'], 'friend_import', { accountId: A, path: '/m.csv', groupId: null, groupName: null }],
  ['friendImport', [A, '/m.csv', 'g', 'G'], 'friend_import', { accountId: A, path: '/m.csv', groupId: 'g', groupName: 'G' }],
  ['friendImportPhones', [A, '/p.csv'], 'friend_import_phones', { accountId: A, path: '/p.csv' }],
  ['friendList', [A], 'friend_list', { accountId: A }],
  ['friendDelete', [['f']], 'friend_delete', { ids: ['f'] }],
  ['friendRequeue', [['f']], 'friend_requeue', { ids: ['f'] }],
  ['friendSettings', [A], 'friend_settings', { accountId: A }],
  ['friendSaveSettings', [A, { enabled: true }], 'friend_save_settings', { accountId: A, settings: { enabled: true } }],
  ['friendPreviewMessage', [A, 'Hi'], 'friend_preview_message', { accountId: A, template: 'Hi' }],
  ['friendSendNow', ['f'], 'friend_send_now', { id: 'f' }],
  ['friendRecallNow', ['f'], 'friend_recall_now', { id: 'f' }],
  ['friendCheckAccepted', [A], 'friend_check_accepted', { accountId: A }],
  ['friendRecallToolSent', [A], 'friend_recall_tool_sent', { accountId: A }],
  ['friendRecallAllZalo', [A], 'friend_recall_all_zalo', { accountId: A }],
  ['friendBulkCancel', [A], 'friend_bulk_cancel', { accountId: A }],
  [
    'exportConversation',
    [A, 't', 'Tên', '/out', 2000, true],
    'export_conversation',
    { accountId: A, targetId: 't', targetName: 'Tên', outDir: '/out', maxMessages: 2000, withImages: true },
  ],
  [
    'exportGroupMembers',
    [A, 'g', 'G', '/out', false],
    'export_group_members',
    { accountId: A, targetId: 'g', targetName: 'G', outDir: '/out', withIds: false },
  ],
  ['cancelMembersExport', [A], 'cancel_members_export', { accountId: A }],
  ['listGroupMembers', [A, 'g', 'G'], 'list_group_members', { accountId: A, groupId: 'g', groupName: 'G' }],
  ['reloadAccountWindow', [A], 'reload_account_window', { accountId: A }],
  ['fbListProfiles', [A], 'fb_list_profiles', { accountId: A }],
  ['fbSwitchProfile', [A, 'Page'], 'fb_switch_profile', { accountId: A, name: 'Page' }],
  ['fbListGroups', [A], 'fb_list_groups', { accountId: A }],
  ['fbSyncGroups', [A], 'fb_sync_groups', { accountId: A }],
  ['fbSearchGroups', [A, 'kw'], 'fb_search_groups', { accountId: A, keyword: 'kw', limit: 100 }],
  ['fbEnrichGroups', [A], 'fb_enrich_groups', { accountId: A, ids: [] }],
  ['fbEnrichGroups', [A, ['g']], 'fb_enrich_groups', { accountId: A, ids: ['g'] }],
  ['fbLeaveGroup', [A, 'g'], 'fb_leave_group', { accountId: A, groupId: 'g', dryRun: false }],
  ['fbAddGroups', [A, [{ fbId: '1' }]], 'fb_add_groups', { accountId: A, groups: [{ fbId: '1' }] }],
  ['fbDeleteGroup', [A, 'g'], 'fb_delete_group', { accountId: A, id: 'g' }],
  ['fbExportGroups', [A, '/o'], 'fb_export_groups', { accountId: A, outDir: '/o' }],
  ['fbImportGroups', [A, '/g.csv'], 'fb_import_groups', { accountId: A, path: '/g.csv' }],
  ['fbListPosts', [A], 'fb_list_posts', { accountId: A, limit: 100 }],
  ['fbCreatePost', [A, 'g', 'T', []], 'fb_create_post', { accountId: A, groupId: 'g', text: 'T', images: [], dryRun: false }],
  [
    'fbSchedulePosts',
    [A, ['g'], 'T', [], 100, 10, 5],
    'fb_schedule_posts',
    { accountId: A, groupIds: ['g'], text: 'T', images: [], startAt: 100, gapMin: 10, jitterMin: 5 },
  ],
  ['fbCancelPost', ['p'], 'fb_cancel_post', { id: 'p' }],
  ['fbPostNow', ['p'], 'fb_post_now', { id: 'p' }],
  ['fbDeletePost', ['p'], 'fb_delete_post', { id: 'p' }],
  ['fbSchedulerInfo', [A], 'fb_scheduler_info', { accountId: A }],
];

// The commands the UI may call: every application command but the two the
// page scripts use.
const UI_COMMANDS = `account_overview account_settings add_account add_jobs app_settings auto_reply_log cancel_batch
cancel_export cancel_job cancel_members_export check_update clear_jobs clear_thread_autoreply close_zalo count_jobs
delete_auto_reply delete_batch delete_job delete_jobs delete_template export_conversation export_group_members
facebook_user_agents fb_add_groups fb_cancel_post fb_create_post fb_delete_group fb_delete_post fb_enrich_groups
fb_export_groups fb_import_groups fb_leave_group fb_list_groups fb_list_posts fb_list_profiles fb_post_now
fb_schedule_posts fb_scheduler_info fb_search_groups fb_switch_profile fb_sync_groups friend_bulk_cancel
friend_check_accepted friend_delete friend_import friend_import_phones friend_list friend_preview_message
friend_recall_all_zalo friend_recall_now friend_recall_tool_sent friend_requeue friend_save_settings friend_send_now
friend_settings import_member_targets import_phone_targets install_update list_accounts list_auto_replies
list_batches list_contacts list_group_members list_jobs list_templates list_thread_autoreply open_zalo
queue_snapshot refresh_threads reload_account_window remove_account rename_account rename_batch render_preview
retry_batch run_jobs_now save_account_settings save_app_settings save_auto_reply save_template scheduler_info
set_contacts_excluded set_contacts_tag set_zalo_viewport sync_contacts tray_status zalo_call zalo_status`.split(/\s+/);

describe('operation table', () => {
  it.each(TABLE)('%s(%j) sends %s %j', async (op, params, cmd, args) => {
    await (api[op] as (...a: unknown[]) => Promise<unknown>)(...params);
    expect(calls).toEqual([{ cmd, args }]);
  });

  it('has one operation per UI command, 88 in all, each covered above', () => {
    expect(UI_COMMANDS).toHaveLength(88);
    expect(Object.keys(api)).toHaveLength(88);
    const covered = new Set(TABLE.map((r) => r[2]));
    expect([...covered].sort()).toEqual([...UI_COMMANDS].sort());
    expect(new Set(TABLE.map((r) => r[0])).size).toBe(88);
  });

  it('passes the core error value through unchanged', async () => {
    setTransport(
      new TestTransport({
        invoke: () => {
          throw 'db: database is locked';
        },
      }),
    );
    await expect(api.listAccounts()).rejects.toBe('db: database is locked');
  });
});

describe('shell facilities', () => {
  it('pickImages asks for several images and always gives a list', async () => {
    nativeReply = '/one.png';
    expect(await shell.pickImages()).toEqual(['/one.png']);
    expect(natives[0]).toEqual({
      op: 'open_file',
      args: { multiple: true, filters: [{ name: 'Ảnh', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'] }] },
    });
    nativeReply = ['/a.png', '/b.jpg'];
    expect(await shell.pickImages()).toEqual(['/a.png', '/b.jpg']);
    nativeReply = null;
    expect(await shell.pickImages()).toEqual([]);
  });

  it.each([
    ['pickMemberFile', [], 'open_file', { title: 'Chọn file members_*.csv đã xuất', multiple: false, filters: [{ name: 'Danh sách thành viên', extensions: ['csv'] }] }],
    ['pickPhoneFile', [], 'open_file', { title: 'Chọn file CSV có cột số điện thoại', multiple: false, filters: [{ name: 'CSV', extensions: ['csv', 'txt'] }] }],
    ['pickCsv', [], 'open_file', { multiple: false, filters: [{ name: 'CSV / văn bản', extensions: ['csv', 'txt'] }] }],
    ['pickFolder', [], 'choose_folder', { title: 'Chọn thư mục lưu hội thoại' }],
    ['pickDirectory', [], 'choose_folder', {}],
    ['openFile', ['/x.html'], 'open_path', { path: '/x.html' }],
    ['revealInDir', ['/x.html'], 'reveal_path', { path: '/x.html' }],
    ['openUrl', ['https://quorvane.app/'], 'open_url', { url: 'https://quorvane.app/' }],
    ['appVersion', [], 'app_version', {}],
  ] as const)('%s sends %s', async (op, params, nop, args) => {
    nativeReply = op === 'appVersion' ? '1.2.3' : null;
    const r = await (shell[op] as (...a: unknown[]) => Promise<unknown>)(...params);
    expect(natives).toEqual([{ op: nop, args }]);
    if (op === 'appVersion') expect(r).toBe('1.2.3');
  });
});

describe('event subscriptions', () => {
  it('calls payload-less handlers with no argument and stops after unsubscribe', async () => {
    const got: unknown[][] = [];
    const off = await events.onAccountsChanged((...a: unknown[]) => got.push(a));
    t.emit('accounts-changed');
    off();
    t.emit('accounts-changed');
    expect(got).toEqual([[]]);
  });

  it('onMembersProgress hands over only the inner payload of members-progress', async () => {
    const got: unknown[] = [];
    await events.onMembersProgress((p) => got.push(p));
    t.emit('bridge-event', { accountId: 'a', kind: 'thread-open', payload: {}, t: 1 });
    t.emit('bridge-event', { accountId: 'a', kind: 'members-progress', payload: { phase: 'scroll', done: 3, total: 9 }, t: 2 });
    expect(got).toEqual([{ phase: 'scroll', done: 3, total: 9 }]);
  });

  it('passes payloads of the other events unchanged', async () => {
    const got: unknown[] = [];
    await events.onWindowBusy((p) => got.push(p));
    t.emit('window-busy', { accountId: 'a', busy: true, note: '' });
    expect(got).toEqual([{ accountId: 'a', busy: true, note: '' }]);
  });
});
