// Checks the shape of the UI build that the program embeds: index.html plus
// exactly one script bundle and one style sheet under assets/, named by the
// page, and nothing that would make the page fetch another file.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const fail = (msg) => {
  console.error(`check-dist: ${msg}`);
  process.exit(1);
};

const top = readdirSync(dist).sort();
if (top.join(',') !== 'assets,index.html') fail(`dist holds ${top.join(', ')}; expected assets/ and index.html`);
const assets = readdirSync(join(dist, 'assets')).sort();
const js = assets.filter((f) => /^index-[\w-]{8}\.js$/.test(f));
const css = assets.filter((f) => /^index-[\w-]{8}\.css$/.test(f));
if (assets.length !== 2 || js.length !== 1 || css.length !== 1) fail(`assets/ holds ${assets.join(', ')}; expected index-{hash}.js and index-{hash}.css`);

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const want = [
  '<html lang="vi">',
  '<meta charset="UTF-8"',
  '<title>Quorvane</title>',
  `<script type="module" crossorigin src="/assets/${js[0]}"></script>`,
  `<link rel="stylesheet" crossorigin href="/assets/${css[0]}">`,
  '<div id="root"></div>',
];
for (const w of want) if (!html.includes(w)) fail(`index.html lacks ${w}`);
if ((html.match(/<script/g) || []).length !== 1) fail('index.html must hold exactly one script element');
if (/<style|style=/.test(html)) fail('index.html must hold no inline style');
if (html.indexOf('<script') > html.indexOf('<link rel="stylesheet"')) fail('the script must come before the style sheet');

const cssText = readFileSync(join(dist, 'assets', css[0]), 'utf8');
if (/url\(|@import/.test(cssText)) fail('the style sheet must not refer to other files');
const jsText = readFileSync(join(dist, 'assets', js[0]), 'utf8');
if (/\bimport\s*\(\s*["'`]|from\s*["'`]\.\//.test(jsText)) fail('the script bundle must not load other modules');

const size = (f) => statSync(join(dist, f)).size;
// Size budget of what the program embeds (kB as the bundler counts them).
const BUDGET = { js: 170_000, css: 25_000 };
if (size('assets/' + js[0]) > BUDGET.js) fail(`${js[0]} is ${size('assets/' + js[0])} B, over the ${BUDGET.js} B budget`);
if (size('assets/' + css[0]) > BUDGET.css) fail(`${css[0]} is ${size('assets/' + css[0])} B, over the ${BUDGET.css} B budget`);
console.log(
  `check-dist: ok · index.html ${size('index.html')} B · ${js[0]} ${size('assets/' + js[0])} B · ${css[0]} ${size('assets/' + css[0])} B`,
);
