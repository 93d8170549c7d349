// A small stand-in for the core's Facebook commands, for the Facebook tab
// tests: it records every call, answers from plain fields, fails a command
// when told to, and can hold a command's reply until the test releases it.
import { act, fireEvent, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { api, setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import type { Account } from '../../src/api/types';
import { Placement } from '../../src/shell/placement';
import { ShellContext } from '../../src/shell/ShellContext';
import type { FbGroup, FbPost } from '../../src/tabs/facebook/model';
import { createToastStore, type ToastStore } from '../../src/ui/toast';
import { UiProvider } from '../../src/ui/context';

export const NOW = Math.floor(Date.now() / 1000);

export const fbAccount = (extra: Partial<Account> = {}): Account => ({
  id: 'f1',
  name: 'FB Shop',
  kind: 'facebook',
  zaloName: null,
  status: 'logged_in',
  createdAt: 0,
  lastSeen: null,
  avatar: null,
  fbProfileId: 'me',
  fbProfileName: 'Lan',
  fbProfileKind: 'personal',
  ...extra,
});

let gseq = 0;
export function group(extra: Partial<FbGroup> = {}): FbGroup {
  const n = ++gseq;
  return {
    id: `g${n}`,
    accountId: 'f1',
    fbId: `${1000 + n}`,
    name: `Nhóm ${n}`,
    url: `https://www.facebook.com/groups/${1000 + n}`,
    syncedAt: NOW - 3600,
    privacy: 'public',
    joined: true,
    source: 'joined',
    members: '1,2K',
    postable: null,
    profileId: 'me',
    lastPostedAt: null,
    ...extra,
  };
}

let pseq = 0;
export function post(extra: Partial<FbPost> = {}): FbPost {
  const n = ++pseq;
  return {
    id: `p${n}`,
    accountId: 'f1',
    groupId: 'g1',
    groupName: `Nhóm ${n}`,
    groupUrl: `https://www.facebook.com/groups/${n}`,
    text: 'Chào cả nhà',
    images: [],
    status: 'queued',
    postUrl: null,
    error: null,
    createdAt: NOW - 100,
    postedAt: null,
    runAt: NOW + 60 * n,
    batchId: 'b1',
    attempts: 0,
    profileId: 'me',
    profileName: 'Lan',
    ...extra,
  };
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FbCore {
  calls: Call[] = [];
  natives: Call[] = [];
  groups: FbGroup[] = [];
  posts: FbPost[] = [];
  settings: Record<string, unknown> = { schedulerPaused: false, fbUserAgent: 'android4', fbDailyCap: 50, dailyCap: 150 };
  info = { paused: false, quietNow: false, dailyCap: 0, postedToday: 0, capped: false, queued: 0, nextRunAt: null as number | null, busy: false };
  /** Replies by command name; a function gets the arguments. */
  replies = new Map<string, unknown>();
  /** Errors for the next call of a command. */
  failures = new Map<string, unknown>();
  /** Commands whose replies wait until `release`. */
  held = new Map<string, { ok: (v: unknown) => void; fail: (e: unknown) => void }[]>();
  holding = new Set<string>();
  dialogAnswers: unknown[] = [];
  transport: TestTransport;

  constructor() {
    this.transport = new TestTransport({
      invoke: (cmd, args) => this.invoke(cmd, args),
      native: (op, args) => {
        this.natives.push({ cmd: op, args });
        return this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
      },
    });
    setTransport(this.transport);
  }

  hold(cmd: string) {
    this.holding.add(cmd);
  }

  release(cmd: string, value: unknown, failed = false) {
    const list = this.held.get(cmd) ?? [];
    this.holding.delete(cmd);
    this.held.delete(cmd);
    list.forEach((r) => (failed ? r.fail(value) : r.ok(value)));
  }

  invoke(cmd: string, args: Record<string, unknown>): unknown {
    this.calls.push({ cmd, args });
    if (this.failures.has(cmd)) {
      const e = this.failures.get(cmd);
      this.failures.delete(cmd);
      return Promise.reject(e);
    }
    if (this.holding.has(cmd)) {
      return new Promise((ok, fail) => {
        const list = this.held.get(cmd) ?? [];
        list.push({ ok, fail });
        this.held.set(cmd, list);
      });
    }
    if (this.replies.has(cmd)) {
      const r = this.replies.get(cmd);
      return typeof r === 'function' ? (r as (a: unknown) => unknown)(args) : r;
    }
    switch (cmd) {
      case 'fb_list_groups':
        return this.groups.map((g) => ({ ...g }));
      case 'fb_list_posts':
        return this.posts.map((p) => ({ ...p }));
      case 'fb_scheduler_info':
        return { ...this.info };
      case 'account_settings':
        return { ...this.settings };
      case 'save_account_settings':
        this.settings = { ...(args.settings as Record<string, unknown>) };
        return null;
      case 'set_zalo_viewport':
      case 'zalo_call':
      case 'reload_account_window':
        return null;
      case 'facebook_user_agents':
        return [
          { key: 'desktop', label: 'Máy tính' },
          { key: 'android4', label: 'Android cũ' },
          { key: 'iphone', label: 'iPhone' },
        ];
      case 'fb_delete_group':
        this.groups = this.groups.filter((g) => g.id !== args.id);
        return 1;
      case 'fb_post_now':
      case 'fb_cancel_post':
      case 'fb_delete_post':
        return 1;
      default:
        throw `unexpected ${cmd}`;
    }
  }

  commands(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

export interface Mounted {
  toast: ToastStore;
  unmount(): void;
}

/** Renders a screen inside the UI services and the shell's placement. */
export function mount(node: ComponentChildren): Mounted {
  const toast = createToastStore();
  const placement = new Placement((id, box) => api.setZaloViewport(id, box));
  const r = render(
    <UiProvider toastStore={toast}>
      <ShellContext.Provider value={{ placement }}>{node}</ShellContext.Provider>
    </UiProvider>,
  );
  return { toast, unmount: r.unmount };
}

/** The open confirm dialog's message, or null. */
export const dialogText = () => document.querySelector('.modal-msg')?.textContent ?? null;

export function answerDialog(ok: boolean) {
  const buttons = document.querySelectorAll('.modal-actions button');
  (buttons[ok ? 1 : 0] as HTMLButtonElement).click();
}

/** Lets every pending reply and render run. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

/** Clicks and lets the calls it starts run. */
export async function click(el: Element) {
  fireEvent.click(el);
  await settle();
}
