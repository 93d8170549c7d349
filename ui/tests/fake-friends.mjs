// Friend-request, export and group-member commands for the fake core of
// fake-core.mjs: withFriends(core) teaches an existing FakeCore to answer
// them, keeping its call log, failNext and delays.

let seq = 0;

export const DEFAULT_FRIEND_SETTINGS = {
  enabled: false,
  autoRecall: false,
  perDay: 20,
  gapSecs: 90,
  recallDays: 7,
  message: 'Chào {name}, mình là {me}, cùng nhóm {group}. Kết bạn nhé!',
  phoneMessage: 'Xin chào {name}, mình là {me}. Mình tìm thấy bạn qua số điện thoại. Kết bạn với mình nhé!',
};

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function withFriends(core) {
  Object.assign(core, {
    friends: [], // FriendRequest rows
    friendSettingsStore: new Map(),
    friendFiles: new Map(), // path -> friend_import reply, or an error text
    friendPhoneFiles: new Map(), // path -> friend_import_phones reply, or an error text
    acceptedUids: new Set(), // uids that friend_check_accepted finds accepted
    recallAllReply: { recalled: 0, names: [], emptyAfter: true },
    groupMembers: new Map(), // group id -> list_group_members reply, or an error text
    // the two exports: replaceable with functions returning promises
    exportConversationImpl: (a) => ({
      dir: `${a.outDir}/${a.targetName}_2024-01-15_0930`,
      html: `${a.outDir}/${a.targetName}_2024-01-15_0930/conversation.html`,
      messages: 12, images: a.withImages ? 3 : 0, failedImages: 0, firstTs: 1_705_280_000_000, lastTs: 1_705_290_000_000,
    }),
    exportMembersImpl: (a) => ({
      dir: a.outDir, csv: `${a.outDir}/members_${a.targetName}_2024-01-15_0930.csv`,
      members: 40, withIds: a.withIds === false ? 0 : 40, idOnly: 0, total: 40, restricted: false,
    }),
  });

  core.addFriend = (accountId, row) => {
    const r = {
      id: `fr-${++seq}`, accountId, uid: `u${seq}`, name: `Người ${seq}`, groupId: 'g1', groupName: 'Nhóm A', status: 'queued',
      message: null, error: null, createdAt: core.now() - 600, sentAt: null, recalledAt: null, updatedAt: core.now() - 600, phone: null,
      ...row,
    };
    core.friends.push(r);
    return r;
  };

  const changed = () => core.emit('friends-changed');
  const fileReply = (map, path) => {
    if (!map.has(path)) throw `đọc file: không mở được ${path}`;
    const r = map.get(path);
    if (typeof r === 'string') throw r;
    return r;
  };
  const settingsOf = (acc) => ({ ...DEFAULT_FRIEND_SETTINGS, ...(core.friendSettingsStore.get(acc) ?? {}) });
  const rowFor = (id) => {
    const r = core.friends.find((x) => x.id === id);
    if (!r) throw 'Không thấy lời mời';
    return r;
  };

  const base = core.messaging.bind(core);
  core.messaging = (cmd, args) => {
    const acc = args.accountId;
    switch (cmd) {
      case 'friend_list':
        return core.friends.filter((r) => r.accountId === acc).map((r) => ({ ...r }));
      case 'friend_settings':
        return settingsOf(acc);
      case 'friend_save_settings': {
        const s = args.settings;
        for (const k of ['perDay', 'gapSecs', 'recallDays'])
          if (!Number.isInteger(s[k])) throw `invalid type: floating point \`${s[k]}\`, expected i64`;
        core.friendSettingsStore.set(acc, {
          ...s, perDay: clamp(s.perDay, 1, 200), gapSecs: clamp(s.gapSecs, 20, 3600), recallDays: clamp(s.recallDays, 0, 365),
        });
        changed();
        return settingsOf(acc);
      }
      case 'friend_preview_message':
        return String(args.template)
          .replaceAll('{name}', 'Nguyễn Văn A')
          .replaceAll('{group}', 'Tên nhóm')
          .replaceAll('{me}', 'Tôi')
          .replace(/\{([^{}]*\|[^{}]*)\}/g, (_, alts) => alts.split('|')[0]);
      case 'friend_import': {
        const r = fileReply(core.friendFiles, args.path);
        changed();
        return typeof r === 'function' ? r(args) : r;
      }
      case 'friend_import_phones': {
        const r = fileReply(core.friendPhoneFiles, args.path);
        changed();
        return r;
      }
      case 'friend_delete':
      case 'friend_requeue': {
        let n = 0;
        for (const id of args.ids) {
          const r = core.friends.find((x) => x.id === id);
          if (!r) continue;
          if (cmd === 'friend_delete') {
            core.friends = core.friends.filter((x) => x !== r);
            n++;
          } else if (['failed', 'recalled', 'skipped'].includes(r.status)) {
            Object.assign(r, { status: 'queued', error: null, sentAt: null, recalledAt: null, updatedAt: core.now() });
            n++;
          }
        }
        changed();
        return n;
      }
      case 'friend_send_now': {
        const r = rowFor(args.id);
        Object.assign(r, { status: 'sent', sentAt: core.now(), updatedAt: core.now(), error: null });
        changed();
        return { ...r };
      }
      case 'friend_recall_now': {
        const r = rowFor(args.id);
        Object.assign(r, { status: 'recalled', recalledAt: core.now(), updatedAt: core.now() });
        changed();
        return { ...r };
      }
      case 'friend_check_accepted': {
        let n = 0;
        for (const r of core.friends)
          if (r.accountId === acc && ['sent', 'queued'].includes(r.status) && core.acceptedUids.has(r.uid)) {
            Object.assign(r, { status: 'accepted', updatedAt: core.now() });
            n++;
          }
        changed();
        return n;
      }
      case 'friend_recall_tool_sent': {
        const n = core.friends.filter((r) => r.accountId === acc && r.status === 'sent').length;
        if (!n) throw 'Không có lời mời nào do tool gửi đang chờ';
        return n;
      }
      case 'friend_recall_all_zalo':
        changed();
        return { ...core.recallAllReply };
      case 'friend_bulk_cancel':
      case 'cancel_export':
      case 'cancel_members_export':
        return null;
      case 'export_conversation':
        return core.exportConversationImpl(args);
      case 'export_group_members':
        return core.exportMembersImpl(args);
      case 'list_group_members': {
        if (!core.groupMembers.has(args.groupId)) throw 'đây không phải nhóm (không thấy nút thành viên)';
        const r = core.groupMembers.get(args.groupId);
        if (typeof r === 'string') throw r;
        return r.map((m) => ({ ...m }));
      }
      default:
        return base(cmd, args);
    }
  };
  return core;
}
