// Assembles a page script from its modules: scripts/<name>.list names them
// in order (one path a line, relative to the list; blank lines and lines
// starting with "#" are skipped) and the script is their concatenation. The
// first module opens the script's one function scope and the last closes it,
// so every module shares the frame's names.
//
//   node tools/assemble_scripts.mjs <list> <output>
//
// writes the script beside the output, checks that it parses (node --check)
// and only then renames it into place: a module with a syntax error fails the
// build and leaves the previous output as it was. The page tests import
// `assemble` to run against the very text the build embeds.
import { readFileSync, writeFileSync, renameSync, rmSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

// The module paths a list names, absolute, in order.
export function modulesOf(listPath) {
  const dir = dirname(listPath);
  return readFileSync(listPath, 'utf8').split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'))
    .map((l) => resolve(dir, l));
}

// The assembled text: each module, its trailing newlines cut to one, with a
// blank line between modules.
export function assemble(listPath) {
  const mods = modulesOf(listPath);
  if (mods.length === 0) throw new Error(`${listPath}: names no module`);
  return mods.map((m) => readFileSync(m, 'utf8').replace(/\n*$/, '\n')).join('\n');
}

function main([listPath, outPath]) {
  if (!listPath || !outPath) {
    process.stderr.write('usage: assemble_scripts.mjs <list> <output>\n');
    return 2;
  }
  let text;
  try {
    text = assemble(listPath);
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    return 1;
  }
  mkdirSync(dirname(outPath), { recursive: true });
  // The temporary file keeps the .js ending: node --check reads it as a script.
  const tmp = `${outPath}.tmp-${process.pid}.js`;
  writeFileSync(tmp, text);
  const check = spawnSync(process.execPath, ['--check', tmp], { encoding: 'utf8' });
  if (check.status !== 0) {
    rmSync(tmp, { force: true });
    process.stderr.write(`${outPath}: the assembled script does not parse\n${check.stderr || ''}`);
    return 1;
  }
  renameSync(tmp, outPath);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
