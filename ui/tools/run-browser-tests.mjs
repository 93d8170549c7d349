// Runs the browser scenarios (node:test) one file at a time; builds the UI
// first when ui/dist is missing.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
if (!existsSync(join(ui, 'dist', 'index.html'))) {
  const b = spawnSync('npm', ['run', '--silent', 'build'], { cwd: ui, stdio: 'inherit' });
  if (b.status !== 0) process.exit(b.status ?? 1);
}
const dir = join(ui, 'tests', 'browser');
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .sort()
  .map((f) => join(dir, f));
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { cwd: ui, stdio: 'inherit' });
process.exit(r.status ?? 1);
