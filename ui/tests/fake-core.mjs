// A small stand-in for the core, used behind the test transport by the unit
// tests and the browser scenarios. It keeps accounts and settings in memory,
// records every call, emits the events the real core emits, and can be told
// to fail a command with a given error text.

let seq = 0;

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
    this.update = null;
    this.version = '0.1.0';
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
      case 'check_update':
        if (this.update) this.emit('update-available', this.update);
        return this.update;
      case 'install_update':
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  async native(op, args) {
    this.calls.push({ native: op, args });
    if (op === 'app_version') return this.version;
    if (op === 'open_url' || op === 'open_path' || op === 'reveal_path') return null;
    if (op === 'open_file' || op === 'choose_folder') return null;
    throw `unknown native op ${op}`;
  }

  commands(name) {
    return this.calls.filter((c) => c.cmd === name);
  }
}
