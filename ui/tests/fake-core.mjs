// A small stand-in for the core, used behind the test transport by the unit
// tests and the browser scenarios. It keeps accounts and settings in memory,
// records every call, emits the events the real core emits, and can be told
// to fail a command with a given error text.

let seq = 0;

// A running job is at its page once its page was asked to send it; until then
// it waits for the page, and a stop of the user takes it like a pending one.
const atPage = (j) => j.status === 'running' && !!j.atPage;
const unsent = (j) => j.status === 'pending' || (j.status === 'running' && !j.atPage);

export class FakeCore {
  constructor({ emit = () => {}, now = () => Math.floor(Date.now() / 1000) } = {}) {
    this.emit = emit;
    this.now = now;
    this.accounts = [];
    this.calls = [];
    this.failures = new Map(); // cmd -> error value for the next call
    this.delays = new Map(); // cmd -> ms before answering
    this.pageStatus = new Map(); // accountId -> zalo_status reply
    this.overview = new Map();
    this.accountSettings = new Map();
    this.appSettings = { notifications: true, preventSleep: true, closeToTray: false, autostart: false };
    this.trayShown = true; // a tray host shows the icon
    this.update = null;
    this.version = '0.1.0';
    this.contacts = new Map(); // accountId -> Contact rows
    this.templates = [];
    this.jobs = [];
    this.batches = [];
    this.memberFiles = new Map(); // path -> import_member_targets reply
    this.phoneFiles = new Map(); // path -> import_phone_targets reply
    this.dialogAnswers = []; // next answers of open_file / choose_folder
    this.sendStatus = new Map();
    this.autoReplies = []; // AutoReply rows, oldest first
    this.replyLog = []; // AutoReplyLog rows
    this.overrides = []; // list_thread_autoreply rows with accountId
  }

  /** An auto-reply rule as the core stores it. */
  addRule(accountId, r = {}) {
    const row = {
      id: `r-${++seq}`, accountId, keywords: 'giá', matchMode: 'contains', scope: 'all', reply: 'Chào {name}',
      cooldownSecs: 1800, enabled: true, createdAt: this.now() + seq, updatedAt: this.now(), ...r,
    };
    this.autoReplies.push(row);
    return row;
  }

  autoReply(cmd, args) {
    const acc = args.accountId;
    switch (cmd) {
      case 'list_auto_replies':
        return this.autoReplies.filter((r) => r.accountId === acc).map((r) => ({ ...r }));
      case 'save_auto_reply': {
        const pieces = String(args.keywords ?? '').split(/[\r\n,;]/).map((k) => k.trim()).filter(Boolean);
        if (!pieces.length) throw 'Nhập ít nhất một từ khoá';
        if (!String(args.reply ?? '').trim()) throw 'Nhập nội dung trả lời';
        if (!['exact', 'starts', 'contains'].includes(args.matchMode) || !['all', 'friend', 'group'].includes(args.scope))
          throw 'Cách so khớp hoặc phạm vi không hợp lệ';
        let r = args.id ? this.autoReplies.find((x) => x.id === args.id && x.accountId === acc) : null;
        if (!r) r = this.addRule(acc);
        Object.assign(r, {
          keywords: String(args.keywords).trim(), matchMode: args.matchMode, scope: args.scope, reply: args.reply,
          cooldownSecs: args.cooldownSecs > 0 ? args.cooldownSecs : 0, enabled: args.enabled ?? true, updatedAt: this.now(),
        });
        return { ...r };
      }
      case 'delete_auto_reply': {
        const before = this.autoReplies.length;
        this.autoReplies = this.autoReplies.filter((r) => r.id !== args.id);
        return before - this.autoReplies.length;
      }
      case 'auto_reply_log':
        return this.replyLog
          .filter((e) => e.accountId === acc)
          .sort((a, b) => b.at - a.at)
          .slice(0, Math.min(500, Math.max(1, args.limit ?? 50)))
          .map((e) => ({ ...e }));
      case 'list_thread_autoreply':
        return this.overrides.filter((o) => o.accountId === acc).map(({ accountId, ...o }) => ({ ...o }));
      case 'clear_thread_autoreply':
        this.overrides = this.overrides.filter((o) => !(o.accountId === acc && o.targetId === args.targetId));
        this.emit('thread-autoreply', { accountId: acc });
        return null;
      default:
        return undefined;
    }
  }

  addContact(accountId, row) {
    const c = {
      accountId, id: row.id, kind: 'friend', name: row.id, avatar: null, source: 'sync', hidden: false,
      pinned: false, unread: 0, lastMsgAt: null, excluded: false, tags: [], ...row,
    };
    const list = this.contacts.get(accountId) ?? [];
    list.push(c);
    this.contacts.set(accountId, list);
    return c;
  }

  contactRows(accountId) {
    return (this.contacts.get(accountId) ?? [])
      .map((c) => ({ ...c, tags: [...c.tags] }))
      .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
  }

  /** A batch with jobs in the given statuses; returns the batch row. */
  addBatch(accountId, name, statuses, base = {}) {
    const batch = { id: `b-${++seq}`, accountId, name, createdAt: this.now() + seq };
    this.batches.push(batch);
    statuses.forEach((status, i) => {
      this.jobs.push(this.jobRow({
        accountId, batchId: batch.id, status, targetId: `u${i}`, targetName: `Người ${i + 1}`,
        text: 'Xin chào {name}', runAt: this.now() + i * 60, ...base,
      }));
    });
    return this.batchRow(batch);
  }

  jobRow(j) {
    return {
      id: `j-${++seq}`, accountId: null, targetId: '', targetName: '', text: '', runAt: this.now(), status: 'pending',
      result: null, sentText: null, error: null, attempts: 0, createdAt: this.now(), images: [], splitImages: false,
      batchId: null, sentAt: null, viaGroupId: null, viaGroupName: null, phone: null, atPage: false, ...j,
    };
  }

  batchRow(b) {
    return { ...b, ...this.countRow(this.jobs.filter((j) => j.batchId === b.id)) };
  }

  /** The counts of some jobs, as count_jobs and the batch rows give them. */
  countRow(jobs) {
    const n = (s) => jobs.filter((j) => j.status === s).length;
    const pend = jobs.filter((j) => j.status === 'pending').map((j) => j.runAt);
    return {
      total: jobs.length, pending: n('pending'), running: n('running'), atPage: jobs.filter(atPage).length, done: n('done'),
      failed: n('failed'), cancelled: n('cancelled'), nextRunAt: pend.length ? pend.reduce((a, b) => Math.min(a, b)) : null,
    };
  }

  dropEmptyBatches() {
    this.batches = this.batches.filter((b) => this.jobs.some((j) => j.batchId === b.id));
  }

  jobsChanged() {
    this.emit('jobs-changed');
  }

  messaging(cmd, args) {
    const acc = args.accountId;
    switch (cmd) {
      case 'list_contacts':
      case 'refresh_threads':
      case 'sync_contacts':
        return this.contactRows(acc);
      case 'set_contacts_tag': {
        const tag = String(args.tag ?? '').trim();
        if (!tag || tag.length > 40) throw 'Tên nhãn phải từ 1 đến 40 ký tự';
        let n = 0;
        for (const c of this.contacts.get(acc) ?? []) {
          if (!args.ids.includes(c.id)) continue;
          const has = c.tags.includes(tag);
          if (args.add && !has) c.tags.push(tag);
          if (!args.add && has) c.tags = c.tags.filter((t) => t !== tag);
          n++;
        }
        return n;
      }
      case 'set_contacts_excluded': {
        let n = 0;
        for (const c of this.contacts.get(acc) ?? []) if (args.ids.includes(c.id)) (c.excluded = args.excluded), n++;
        return n;
      }
      case 'import_member_targets':
        if (!this.memberFiles.has(args.path)) throw `đọc file: không mở được ${args.path}`;
        return this.memberFiles.get(args.path);
      case 'import_phone_targets':
        if (!this.phoneFiles.has(args.path)) throw `đọc file: không mở được ${args.path}`;
        return this.phoneFiles.get(args.path);
      case 'list_templates':
        return this.templates.filter((t) => t.accountId === acc).map((t) => ({ ...t, images: [...t.images] }));
      case 'save_template': {
        if (!String(args.name ?? '').trim()) throw 'Đặt tên cho mẫu tin';
        if (!String(args.text ?? '').trim() && !args.images?.length) throw 'Mẫu tin chưa có nội dung hoặc ảnh';
        let t = args.id ? this.templates.find((x) => x.id === args.id) : null;
        if (!t) {
          t = { id: `t-${++seq}`, accountId: acc, createdAt: this.now() };
          this.templates.push(t);
        }
        Object.assign(t, { name: args.name.trim(), text: args.text, images: [...args.images], splitImages: !!args.splitImages, updatedAt: this.now() });
        return { ...t };
      }
      case 'delete_template': {
        const before = this.templates.length;
        this.templates = this.templates.filter((t) => t.id !== args.id);
        return before - this.templates.length;
      }
      case 'render_preview':
        return String(args.text)
          .replaceAll('{name}', args.name ?? '')
          .replace(/\{([^{}]*\|[^{}]*)\}/g, (_, alts) => alts.split('|')[0]);
      case 'add_jobs': {
        const targets = (args.targets ?? []).filter((t) => !this.contactRows(acc).find((c) => c.id === t.id)?.excluded);
        if (!args.targets?.length) throw 'Chưa chọn người nhận';
        if (!String(args.text ?? '').trim() && !args.images?.length) throw 'Chưa có nội dung hoặc ảnh';
        if (!targets.length) throw 'Tất cả người nhận đã chọn đều nằm trong danh sách loại trừ';
        const repeat = args.repeat ?? 1;
        const gap = Math.max(2, args.gapSecs ?? 8);
        const start = args.runAt ?? this.now();
        if (repeat >= 2 && !args.repeatEverySecs && !args.roundStarts?.length)
          throw 'Lặp nhiều lần thì phải đặt khoảng cách giữa các lần';
        const starts = args.roundStarts?.length
          ? args.roundStarts
          : Array.from({ length: repeat }, (_, i) => start + i * (args.repeatEverySecs ?? 0));
        // as the core: a repeat begun more than five minutes ago is refused
        if ((args.roundStarts?.length || starts.length >= 2) && Math.min(...starts) < this.now() - 300)
          throw 'Lịch gửi lặp bắt đầu trong quá khứ: mọi lượt đã qua sẽ bị gửi dồn cùng lúc. Hãy chọn thời gian bắt đầu từ bây giờ trở đi.';
        const batch = { id: `b-${++seq}`, accountId: acc, name: args.batchName?.trim() || `Chiến dịch ${seq}`, createdAt: this.now() + seq };
        this.batches.push(batch);
        const created = [];
        for (const s of starts)
          targets.forEach((t, i) => {
            const j = this.jobRow({
              accountId: acc, batchId: batch.id, targetId: t.id, targetName: t.name, text: args.text, runAt: s + i * gap,
              images: [...(args.images ?? [])], splitImages: !!args.splitImages, viaGroupId: t.viaGroupId ?? null,
              viaGroupName: t.viaGroupName ?? null, phone: t.phone ?? null,
            });
            this.jobs.push(j);
            created.push(j);
          });
        this.jobsChanged();
        return created.map((j) => ({ ...j }));
      }
      case 'list_jobs': {
        // cut at the limit, the list keeps the jobs still to send (due
        // first), then the latest finished ones; newest run time first
        const open = (j) => j.status === 'pending' || j.status === 'running';
        const key = (j) => (open(j) ? [0, j.runAt, j.createdAt] : [1, -j.runAt, -j.createdAt]);
        const near = (a, b) => key(a).reduce((d, v, i) => d || v - key(b)[i], 0);
        return this.jobs
          .filter((j) => (!acc || j.accountId === acc) && (!args.batchId || j.batchId === args.batchId))
          .sort(near)
          .slice(0, args.limit ?? 200)
          .sort((a, b) => b.runAt - a.runAt || b.createdAt - a.createdAt)
          .map((j) => ({ ...j }));
      }
      case 'count_jobs':
        return this.countRow(this.jobs.filter((j) => j.accountId === acc));
      case 'list_batches':
        return this.batches
          .filter((b) => !acc || b.accountId === acc)
          .sort((a, b) => b.createdAt - a.createdAt)
          .slice(0, args.limit ?? 100)
          .map((b) => this.batchRow(b));
      case 'scheduler_info': {
        const s = this.accountSettings.get(acc) ?? {};
        return {
          accountId: acc, paused: !!s.schedulerPaused, quietNow: false, quietEnabled: !!s.quietEnabled, quietFrom: s.quietFrom ?? '22:00',
          quietTo: s.quietTo ?? '07:00', dailyCap: s.dailyCap ?? 0, sentToday: 0, capped: false, phoneDailyCap: s.phoneDailyCap ?? 0,
          phoneSentToday: 0, phoneCapped: false, ...(this.sendStatus.get(acc) ?? {}),
        };
      }
      case 'cancel_job':
      case 'delete_job': {
        // a cancel takes a job not sent and not at its page; a delete, any job but one at its page
        const j = this.jobs.find((x) => x.id === args.id && (cmd === 'cancel_job' ? unsent(x) : !atPage(x)));
        if (!j) return 0;
        if (cmd === 'cancel_job') Object.assign(j, { status: 'cancelled', atPage: false });
        else this.jobs = this.jobs.filter((x) => x !== j);
        this.dropEmptyBatches();
        this.jobsChanged();
        return 1;
      }
      case 'delete_jobs':
      case 'clear_jobs': {
        // every job but those at their page; "pending" is every unsent one
        const hit = (j) =>
          !atPage(j) &&
          (cmd === 'delete_jobs'
            ? args.ids.includes(j.id)
            : (!args.status || j.status === args.status || (args.status === 'pending' && unsent(j))) &&
              (!acc || j.accountId === acc) &&
              (!args.batchId || j.batchId === args.batchId));
        const n = this.jobs.filter(hit).length;
        this.jobs = this.jobs.filter((j) => !hit(j));
        this.dropEmptyBatches();
        this.jobsChanged();
        return n;
      }
      case 'run_jobs_now':
      case 'retry_batch': {
        const pick = cmd === 'run_jobs_now'
          ? this.jobs.filter((j) => args.ids.includes(j.id) && ['pending', 'failed', 'done'].includes(j.status))
          : this.jobs.filter((j) => j.batchId === args.id && j.status === 'failed');
        pick.sort((a, b) => a.runAt - b.runAt).forEach((j, i) => {
          Object.assign(j, { status: 'pending', attempts: 0, result: null, sentText: null, error: null, runAt: this.now() + i * 8 });
        });
        this.jobsChanged();
        return pick.length;
      }
      case 'rename_batch': {
        if (!String(args.name ?? '').trim()) throw 'Tên chiến dịch không được trống';
        const b = this.batches.find((x) => x.id === args.id);
        if (b) b.name = args.name;
        this.jobsChanged();
        return null;
      }
      case 'cancel_batch': {
        const pick = this.jobs.filter((j) => j.batchId === args.id && unsent(j));
        pick.forEach((j) => (j.status = 'cancelled'));
        this.jobsChanged();
        return pick.length;
      }
      case 'delete_batch': {
        const pick = this.jobs.filter((j) => j.batchId === args.id && !atPage(j));
        this.jobs = this.jobs.filter((j) => !pick.includes(j));
        this.dropEmptyBatches();
        this.jobsChanged();
        return pick.length;
      }
      case 'list_group_members':
        throw 'list_group_members: not built yet';
      default:
        return undefined;
    }
  }

  failNext(cmd, error) {
    this.failures.set(cmd, error);
  }

  addAccountRow(name, kind = 'zalo', extra = {}) {
    const row = {
      id: `acc-${++seq}`,
      name,
      kind,
      zaloName: null,
      status: 'new',
      createdAt: this.now(),
      lastSeen: null,
      avatar: null,
      fbProfileId: null,
      fbProfileName: null,
      fbProfileKind: null,
      ...extra,
    };
    this.accounts.push(row);
    return row;
  }

  async invoke(cmd, args) {
    this.calls.push({ cmd, args });
    const delay = this.delays.get(cmd);
    if (delay) await new Promise((r) => setTimeout(r, delay));
    if (this.failures.has(cmd)) {
      const e = this.failures.get(cmd);
      this.failures.delete(cmd);
      throw e;
    }
    const find = (id) => this.accounts.find((a) => a.id === id);
    switch (cmd) {
      case 'list_accounts':
        return this.accounts.map((a) => ({ ...a }));
      case 'add_account': {
        const kind = args.kind || 'zalo';
        if (kind !== 'zalo' && kind !== 'facebook') throw `Loại tài khoản không hợp lệ: ${kind}`;
        const name = (args.name ?? '').trim() || `${kind === 'facebook' ? 'Facebook' : 'Zalo'} ${this.accounts.length + 1}`;
        const row = this.addAccountRow(name, kind);
        this.emit('accounts-changed');
        return { ...row };
      }
      case 'rename_account': {
        const a = find(args.id);
        if (a) a.name = args.name;
        this.emit('accounts-changed');
        return null;
      }
      case 'remove_account':
        this.accounts = this.accounts.filter((a) => a.id !== args.id);
        this.emit('accounts-changed');
        return null;
      case 'zalo_status':
        return this.pageStatus.get(args.accountId) ?? { loggedIn: false, windowOpen: false };
      case 'set_zalo_viewport':
        return null;
      case 'account_overview':
        return (
          this.overview.get(args.accountId) ?? {
            sentToday: 0, pending: 0, running: 0, doneTotal: 0, failed7d: 0, lastSentAt: null, nextRunAt: null,
            batchesActive: 0, friends: 0, groups: 0, unread: 0, pinned: 0, dailyCap: 0, syncedAt: null, quietNow: false, paused: false,
          }
        );
      case 'account_settings':
        return { ...(this.accountSettings.get(args.accountId) ?? { schedulerPaused: false, hiddenPin: '', dailyCap: 0 }) };
      case 'save_account_settings':
        this.accountSettings.set(args.accountId, { ...args.settings });
        this.emit('settings-changed', { accountId: args.accountId });
        return null;
      case 'app_settings':
        return { ...this.appSettings };
      case 'save_app_settings':
        this.appSettings = { ...args.settings };
        this.emit('app-settings-changed');
        return null;
      case 'tray_status':
        return { shown: this.trayShown };
      case 'check_update':
        if (this.update) this.emit('update-available', this.update);
        return this.update;
      case 'install_update':
        return null;
      default: {
        const a = this.autoReply(cmd, args);
        if (a !== undefined) return a;
        const r = this.messaging(cmd, args);
        if (r === undefined) throw `Command ${cmd} not found`;
        return r;
      }
    }
  }

  async native(op, args) {
    this.calls.push({ native: op, args });
    if (op === 'app_version') return this.version;
    if (op === 'open_url') {
      // the shell's URL scope: the maker's site, Zalo group invitations, Facebook's desktop site
      const u = URL.canParse(args?.url ?? '') ? new URL(args.url) : null;
      const allowed =
        u?.protocol === 'https:' &&
        !u.port &&
        (u.hostname === 'ostrelik.com' || u.hostname === 'www.facebook.com' || (u.hostname === 'zalo.me' && u.pathname.startsWith('/g/')));
      if (!allowed) throw `Not allowed to open url ${args?.url ?? ''}`;
      return null;
    }
    if (op === 'open_path' || op === 'reveal_path') return null;
    if (op === 'open_file' || op === 'choose_folder') return this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
    throw `unknown native op ${op}`;
  }

  commands(name) {
    return this.calls.filter((c) => c.cmd === name);
  }
}
