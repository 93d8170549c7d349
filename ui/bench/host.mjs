// The real core for the benchmarks: quorvane-testhost on a data folder, one
// JSON object per line each way. A reply can be taken as the raw line, so a
// large list reaches the page without being parsed and written again here.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const uiDir = resolve(import.meta.dirname, '..');
export const buildDir = resolve(process.env.QUORVANE_BUILD || join(uiDir, '..', 'build'));

export function hostProgram() {
  const bin = join(buildDir, 'quorvane-testhost');
  if (!existsSync(bin)) throw new Error(`quorvane-testhost not built (looked for ${bin}; set QUORVANE_BUILD)`);
  return bin;
}

export class Host {
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.proc = spawn(hostProgram(), ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.pending = new Map();
    this.nextId = 1;
    this.onEvent = () => {};
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr = (this.stderr + d).slice(-20000)));
    createInterface({ input: this.proc.stdout, crlfDelay: Infinity }).on('line', (line) => this.#line(line));
    this.exited = new Promise((r) => this.proc.on('exit', r));
  }

  #line(line) {
    // Replies start with their id; only events are parsed in full.
    const m = /^\{"id":(\d+),/.exec(line);
    if (m) {
      const p = this.pending.get(Number(m[1]));
      if (!p) return;
      this.pending.delete(Number(m[1]));
      p(line);
      return;
    }
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.event) this.onEvent(msg.event, msg.payload);
  }

  /** The reply line as the host wrote it: {"id":N,"ok":..,"data"|"error":..}. */
  raw(cmd, args, label, url) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.proc.stdin.write(JSON.stringify({ id, cmd, args, ...(label ? { label, url } : {}) }) + '\n');
    });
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
