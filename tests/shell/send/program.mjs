// The real program (loopback test build) for the desktop send tests: private
// XDG folders, start and stop by process id, its log, its database.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { removeScratch } from '../accounts/program.mjs';
import { untilSeen } from '../program/screen.mjs';

// quorvane-e2e of the build QUORVANE_BUILD (default build/; `make e2e`): start
// pages and allowed page origins on 127.0.0.1, tests/shell/send/ui as its UI.
export const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, '../../../build');
export const program = join(build, 'quorvane-e2e');
export const skip = existsSync(program) ? false : `quorvane-e2e not built (looked for ${program}; set QUORVANE_BUILD)`;

export function dataRoot() {
  const root = mkdtempSync(join(tmpdir(), 'qv-send-'));
  return {
    root,
    db: join(root, 'data', 'com.ostrelik.quorvane', 'quorvane.db'),
    remove: () => removeScratch(root),
  };
}

// `env`: more environment for the program (e.g. DBUS_SYSTEM_BUS_ADDRESS).
export function start(root, port, extraEnv = {}) {
  const env = {
    ...process.env,
    ...extraEnv,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    QUORVANE_FIXTURE_PORT: String(port),
    QUORVANE_WEB_CONSOLE: '1',
    QUORVANE_LOG: 'info,quorvane_lib::shell=debug',
  };
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return {
    child,
    exited,
    output: () => out,
    async waitLog(re, ms = 60000) {
      const end = Date.now() + ms;
      while (!re.test(out)) {
        if (child.exitCode !== null || child.signalCode !== null) throw new Error(`program ended while waiting for ${re}\n${tail(out)}`);
        if (Date.now() > end) throw new Error(`timed out waiting for ${re}\n${tail(out)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    count: (re) => (out.match(new RegExp(re.source, 'g')) ?? []).length,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return exited;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

export { tail } from '../program/log.mjs';

// First start on an empty data folder: the program makes its database.
export async function makeDatabase(root) {
  const app = start(root, 9);
  try {
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
  } finally {
    await app.stop();
  }
}

export function sql(db, text) {
  const r = spawnSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', db, text], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout;
}
export function query(db, text) {
  const r = spawnSync('sqlite3', ['-json', '-cmd', '.timeout 5000', db, text], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout.trim() ? JSON.parse(r.stdout) : [];
}
export const q = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`);

export function addAccount(db, id, name) {
  const now = Math.floor(Date.now() / 1000);
  sql(db, `INSERT INTO accounts (id, name, status, created_at, kind) VALUES (${q(id)}, ${q(name)}, 'logged_in', ${now}, 'zalo');`);
}

// jobs: [{id, target_id, target_name, text, images: [paths], run_at, phone}]
export function addBatch(db, accountId, batch, jobs) {
  const now = Math.floor(Date.now() / 1000);
  const rows = [];
  if (batch) rows.push(`INSERT INTO batches (id, account_id, name, created_at) VALUES (${q(batch.id)}, ${q(accountId)}, ${q(batch.name)}, ${now});`);
  for (const j of jobs) {
    rows.push(`INSERT INTO jobs (id, account_id, target_id, target_name, text, run_at, status, created_at, images, split_images, batch_id, attempts, phone)
      VALUES (${q(j.id)}, ${q(accountId)}, ${q(j.target_id)}, ${q(j.target_name)}, ${q(j.text)}, ${j.run_at}, 'pending', ${now},
              ${q(JSON.stringify(j.images ?? []))}, 0, ${q(batch?.id)}, 0, ${q(j.phone)});`);
  }
  sql(db, `BEGIN; ${rows.join('\n')} COMMIT;`);
}

export const jobs = (db) => query(db, 'SELECT id, status, error, result, attempts, sent_at, run_at FROM jobs ORDER BY run_at');

/** Polls `cond()` until it gives a truthy value, which it answers. */
export const waitFor = (cond, what, ms = 90000) => untilSeen(cond, what, ms);

const shots = () => join(build, 'shell-screenshots');
export function screenshot(name) {
  mkdirSync(shots(), { recursive: true });
  const file = join(shots(), name);
  spawnSync('import', ['-window', 'root', file]);
  console.log(`screenshot: ${file}`);
  return file;
}
