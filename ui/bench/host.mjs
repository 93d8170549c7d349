// The real core for the benchmarks: quorvane-testhost on a data folder, one
// JSON object per line each way. A reply can be taken as the raw bytes of
// its line, so a large list reaches the page without being decoded, parsed
// or written again here (as the program's channel hands the core's text to
// the page as it is).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const uiDir = resolve(import.meta.dirname, '..');
export const buildDir = resolve(process.env.QUORVANE_BUILD || join(uiDir, '..', 'build'));

export function hostProgram() {
  const bin = join(buildDir, 'quorvane-testhost');
  if (!existsSync(bin)) throw new Error(`quorvane-testhost not built (looked for ${bin}; set QUORVANE_BUILD)`);
  return bin;
}

const HOST_REPLY_MS = 300_000;

export class Host {
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.proc = spawn(hostProgram(), ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.pending = new Map();
    this.nextId = 1;
    this.onEvent = () => {};
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr = (this.stderr + d).slice(-20000)));
    // Lines of megabytes: the chunks are kept as they come and joined once
    // their line is whole.
    let parts = [];
    this.proc.stdout.on('data', (chunk) => {
      let from = 0;
      for (let nl = chunk.indexOf(10); nl >= 0; nl = chunk.indexOf(10, from)) {
        parts.push(chunk.subarray(from, nl));
        this.#line(parts.length === 1 ? parts[0] : Buffer.concat(parts));
        parts = [];
        from = nl + 1;
      }
      if (from < chunk.length) parts.push(chunk.subarray(from));
    });
    this.exited = new Promise((r) => this.proc.on('exit', r));
  }

  #line(bytes) {
    // Replies start with their id; only events are parsed in full.
    const m = /^\{"id":(\d+),/.exec(bytes.subarray(0, 32).toString('latin1'));
    if (m) {
      const p = this.pending.get(Number(m[1]));
      if (!p) return;
      this.pending.delete(Number(m[1]));
      p(bytes);
      return;
    }
    let msg;
    try {
      msg = JSON.parse(bytes.toString('utf8'));
    } catch {
      return;
    }
    if (msg.event) this.onEvent(msg.event, msg.payload);
  }

  /** The bytes of the reply line as the host wrote it:
   *  {"id":N,"ok":..,"data"|"error":..}. A reply that does not come within
   *  HOST_REPLY_MS (seeding writes thousands of rows in one command) ends
   *  the run naming the command. */
  rawBytes(cmd, args, label, url) {
    const id = this.nextId++;
    let timer;
    return new Promise((resolve, reject) => {
      this.pending.set(id, resolve);
      timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`the test host gave no answer to ${cmd} within ${HOST_REPLY_MS / 1000} s\n${this.stderr.slice(-2000)}`));
      }, HOST_REPLY_MS);
      this.proc.stdin.write(JSON.stringify({ id, cmd, args, ...(label ? { label, url } : {}) }) + '\n');
    }).finally(() => clearTimeout(timer));
  }

  /** The reply line as text. */
  async raw(cmd, args, label, url) {
    return (await this.rawBytes(cmd, args, label, url)).toString('utf8');
  }

  async invoke(cmd, args = {}, label, url) {
    const msg = JSON.parse(await this.raw(cmd, args, label, url));
    if (!msg.ok) throw new Error(`${cmd}: ${msg.error}`);
    return msg.data;
  }

  /** What an account's page reports through its own channel. */
  pageEvent(accountId, kind, payload, url) {
    return this.invoke('bridge_event', { kind, payload }, `zalo-${accountId}`, url);
  }

  async stop() {
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 35_000);
    await this.exited;
    clearTimeout(timer);
  }
}
