// The real core for browser scenarios: quorvane-testhost (the core and its
// command table on a fake shell), one JSON object per line each way.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { openUi, uiDir, until } from './harness.mjs';

const buildDir = resolve(process.env.QUORVANE_BUILD || join(uiDir, '..', 'build'));
const hostBin = join(buildDir, 'quorvane-testhost');
export const skip = existsSync(hostBin) ? false : `quorvane-testhost not built (looked for ${hostBin}; set QUORVANE_BUILD)`;
if (skip) console.log(`real-core scenarios skipped: ${skip}`);

export class TestHost {
  /** `loops`: the background loops run (the scheduler sends due jobs). */
  constructor({ loops = false } = {}) {
    this.dataDir = mkdtempSync(join(tmpdir(), 'quorvane-ui-host-'));
    this.proc = spawn(hostBin, ['--data-dir', this.dataDir, ...(loops ? ['--loops'] : [])], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.pending = new Map();
    this.nextId = 1;
    this.onEvent = () => {};
    this.onPageCall = () => {}; // page methods the core calls in account views
    this.dialogAnswers = []; // next answers of the file and folder dialogs
    this.opened = []; // addresses the open-address call let through
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr += d));
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (msg.event) this.onEvent(msg.event, msg.payload);
      else if (msg.page_call) this.onPageCall(msg.page_call);
      else if (this.pending.has(msg.id)) {
        const p = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.ok) p.resolve(msg.data);
        else p.reject(msg.error);
      }
    });
    this.exited = new Promise((r) => this.proc.on('exit', r));
  }
  invoke(cmd, args) {
    return this.invokeAs(cmd, args);
  }
  /** A call made by another web view (an account page), with its address. */
  invokeAs(cmd, args, label, url) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args, ...(label ? { label, url } : {}) }) + '\n');
    });
  }
  /** Scripts the page of an account view: each method in `answers` gets
   *  {value} or {error} as the page's answer. */
  scriptPage(label, answers) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.proc.stdin.write(JSON.stringify({ id, page: label, answers }) + '\n');
    });
  }
  /** Answers a page call as the account's page would. */
  answerPage(call, ok, data) {
    return this.invokeAs('bridge_result', { id: call.id, ok, data }, call.label, 'https://chat.zalo.me/');
  }
  /** The shell facilities: the open-address call goes through the core's
   *  permission and URL-scope check as in the real shell; the dialogs answer
   *  from dialogAnswers. */
  async native(op, args) {
    if (op === 'app_version') return 'testhost';
    if (op === 'open_file' || op === 'choose_folder') return this.dialogAnswers.shift() ?? null;
    if (op === 'open_url') {
      const id = this.nextId++;
      return new Promise((resolve, reject) => {
        this.pending.set(id, { resolve, reject });
        this.proc.stdin.write(JSON.stringify({ id, native: 'open_url', args }) + '\n');
      }).then((v) => {
        this.opened.push(args.url);
        return v;
      });
    }
    return null;
  }
  async stop() {
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 35_000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

// A Zalo account whose page has reported a login, as the bridge script does;
// `answers` script its page first (what it answers the core from then on).
export async function loggedInAccount(host, answers) {
  const acc = await host.invoke('add_account', { name: 'Shop Thật', kind: 'zalo' });
  if (answers) await host.scriptPage(`zalo-${acc.id}`, answers);
  await host.invokeAs('bridge_event', { kind: 'status', payload: { loggedIn: true, zaloName: 'Shop Thật Zalo' } }, `zalo-${acc.id}`, 'https://chat.zalo.me/');
  await until(async () => (await host.invoke('list_accounts', {}))[0].status === 'logged_in', 'the logged-in status', 15_000);
  return acc;
}

/** A test host and the UI in a new page of the suite's browser, its events
 *  passed on to the page. */
export async function startUi(env, opts) {
  const host = new TestHost(opts);
  // The UI starts from the account list; say plainly when the core cannot give it.
  try {
    await host.invoke('list_accounts', {});
  } catch (e) {
    await host.stop();
    throw new Error(`the core answers list_accounts with an error: ${e}`);
  }
  const ui = await openUi(env.browser.context, env.server.url, host);
  host.onEvent = (e, p) => ui.emit(e, p);
  return { host, ...ui };
}
