// Typing in the real program (WebKitGTK) with every recipient of the seeded
// shop selected: a 26-character message typed 30 ms a key into the send tab's
// message box, timed until the box stops changing on screen.
//
//   npm run bench:webkit     (runs itself under Xvfb and a D-Bus session;
//                             needs the built program, test host and ui/dist)
//   QUORVANE_PROGRAM=path    another build of the program (default build/quorvane)
//
// The program runs on a private data folder holding a copy of the shop's
// database. Where to click is read from the same UI laid out in Chromium at
// the window's size; screenshots of each step go to ui/test-output/ for a
// person to check that the clicks landed.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, uiDir } from './host.mjs';
import { deadline, loadNote, openShop, step, tab, WAIT_MS } from './page.mjs';
import { SIZES, seedShop } from './seed.mjs';

const program = process.env.QUORVANE_PROGRAM || join(buildDir, 'quorvane');
const MESSAGE = 'Chao chi, shop co hang moi'; // 26 characters
const shots = join(uiDir, 'test-output');
const xinput = join(uiDir, '..', 'tests', 'shell', 'desktop', 'xinput.py');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A helper program run to its end within `ms`, or a failure naming `what`. */
function run(what, cmd, args, ms = 30_000) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: ms, maxBuffer: 1 << 26 });
  if (r.error || r.status !== 0) throw new Error(`${what}: ${r.error?.message ?? `${cmd} ended with ${r.status}`}\n${r.stderr ?? ''}`);
  return r.stdout;
}

function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = join(shots, name);
  run(`the screenshot ${name}`, 'import', ['-window', 'root', file]);
  console.log(`screenshot: ${file}`);
}

function input(...actions) {
  run(`the input ${actions.join(' ')}`, '/usr/bin/python3', [xinput, ...actions]);
}
const click = (x, y) => input(`click:${Math.round(x)},${Math.round(y)}`);
const key = (...names) => input(...names.map((k) => `key:${k}`));

function windowBox(name) {
  const out = run(`the window "${name}"`, 'xwininfo', ['-name', name]);
  const n = (re) => Number(out.match(re)?.[1]);
  return { x: n(/Absolute upper-left X:\s+(-?\d+)/), y: n(/Absolute upper-left Y:\s+(-?\d+)/), w: n(/Width:\s+(\d+)/), h: n(/Height:\s+(\d+)/) };
}

function startProgram(root) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    QUORVANE_LOG: 'info,quorvane_lib::shell=debug',
  };
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  const exited = new Promise((r) => child.on('exit', r));
  return {
    output: () => out,
    async waitLog(re, ms = 60_000) {
      const end = Date.now() + ms;
      while (!re.test(out)) {
        if (child.exitCode !== null) throw new Error(`the program ended:\n${out.slice(-3000)}`);
        if (Date.now() > end) throw new Error(`timed out waiting for ${re}\n${out.slice(-3000)}`);
        await sleep(100);
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await deadline(exited, 'the program ending', 30_000).catch((e) => {
        console.log(`${e.message}: killed`);
        child.kill('SIGKILL');
        return exited;
      });
    },
  };
}

/** Pixels of the selected rows' colour in a strip down the rows' left
 *  padding, below where the first row starts in Chromium. */
function selectedPixels(win, at) {
  const file = join(shots, 'bench-webkit-probe.png');
  run('the screenshot of the rows', 'import', ['-window', 'root', file]);
  const x = Math.round(win.x + at.first.x + 3);
  const y = Math.round(win.y + at.first.y + 4);
  const h = Math.round(at.list.y + at.list.height - at.first.y - 8);
  const out = run('the colours of the rows', 'convert', [file, '-crop', `1x${h}+${x}+${y}`, '-depth', '8', 'txt:-']);
  return (out.match(/#E6F0FF/gi) ?? []).length;
}

/** "Chọn {n} đang hiện", through the keyboard from the search box. WebKit
 *  may stop on one more element than Chromium on the way: the presses that
 *  did not select everything are taken back with Escape and tried again. */
async function selectAll(win, at) {
  for (const tabs of [at.tabs, at.tabs + 1, at.tabs + 2]) {
    click(win.x + at.search.x, win.y + at.search.y);
    await sleep(1000);
    key(...Array(tabs).fill('Tab'), 'space');
    const end = Date.now() + 30_000;
    while (Date.now() < end) {
      await sleep(1000);
      if (selectedPixels(win, at) > 100) {
        console.log(`everyone selected after ${tabs} presses of Tab from the search box`);
        await sleep(5000);
        return;
      }
    }
    key('Escape');
  }
  throw new Error('the rows did not become selected');
}

/** Where the send tab's pieces lie in a window of this inner size. */
async function layout(dataDir, size) {
  const ui = await openShop(dataDir, size);
  try {
    const { page } = ui;
    const box = async (loc) => {
      const b = await loc.boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
    };
    const sendTab = await box(tab(page, 'Gửi tin'));
    await step('the send tab in Chromium', () => tab(page, 'Gửi tin').click({ timeout: WAIT_MS }));
    await step('the recipients listed in Chromium', () => page.locator('.send-tab li[data-id]').first().waitFor({ timeout: WAIT_MS }));
    // "Chọn {n} đang hiện" is small: it is reached with Tab from the search box
    const search = page.locator('.send-tab').getByPlaceholder('🔍 Tìm theo tên…');
    await search.focus();
    let tabs = 0;
    while (!/^Chọn \d+ đang hiện$/.test(await page.evaluate(() => document.activeElement?.textContent ?? ''))) {
      if (++tabs > 12) throw new Error('"Chọn {n} đang hiện" is not reached with Tab from the search box');
      await page.keyboard.press('Tab');
    }
    const first = (await page.locator('.send-tab li[data-id]').first().boundingBox()) ?? {};
    const list = (await page.locator('.send-tab .list ul').boundingBox()) ?? {};
    // the message box as it lies once everyone is selected (the heading grows)
    await page.keyboard.press('Space');
    await step('everyone selected in Chromium', () => page.locator('.send-tab h3', { hasText: 'nhóm' }).waitFor({ timeout: WAIT_MS }));
    return { sendTab, search: await box(search), tabs, message: await box(page.locator('.send-tab textarea')), first, list };
  } finally {
    await ui.close();
  }
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), 'quorvane-bench-'));
  const root = mkdtempSync(join(tmpdir(), 'quorvane-bench-webkit-'));
  let app;
  try {
    console.log('seeding the shop through the test host…');
    await step('seeding the shop', () => seedShop(dataDir));
    const appData = join(root, 'data', 'com.ostrelik.quorvane');
    mkdirSync(appData, { recursive: true });
    copyFileSync(join(dataDir, 'quorvane.db'), join(appData, 'quorvane.db'));
    // a caret that does not blink, so the box changes only with the text
    mkdirSync(join(root, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(root, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');

    app = startProgram(root);
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    await sleep(3000);
    const win = windowBox('Quorvane');
    console.log(`window ${win.w}×${win.h} at ${win.x},${win.y}`);
    const at = await step('the layout in Chromium', () => layout(dataDir, { width: win.w, height: win.h }));

    click(win.x + at.sendTab.x, win.y + at.sendTab.y);
    await sleep(15_000);
    screenshot('bench-webkit-1-send-tab.png');
    await selectAll(win, at);
    screenshot('bench-webkit-2-all-selected.png');
    click(win.x + at.message.x, win.y + at.message.y);
    await sleep(8000);

    // the box as Chromium lays it out, 10 px in: inside the message box of
    // either engine, whose fonts differ a little
    const b = at.message.box;
    const inner = [win.x + b.x + 10, win.y + b.y + 10, b.width - 20, b.height - 20];
    // it watches the box for at most 120 s itself
    const seen = JSON.parse(
      run('typing into the message box', '/usr/bin/python3', [join(uiDir, 'bench', 'type_and_watch.py'), ...inner.map((v) => String(Math.round(v))), MESSAGE], 180_000),
    );
    if (!seen.changes.length) throw new Error('the message box never changed on screen: the typing did not reach it');
    screenshot('bench-webkit-3-typed.png');
    const total = seen.lastChange ?? 0;
    console.log(
      `\nreal program (WebKitGTK), ${SIZES.contacts} recipients selected: a ${MESSAGE.length}-character message typed 30 ms a key` +
        ` (the keys took ${seen.typed.toFixed(2)} s) is all shown ${total.toFixed(2)} s after the first key` +
        ` (${seen.changes.length} screen changes of the message box; ${loadNote()})`,
    );
  } finally {
    await app?.stop();
    rmSync(root, { recursive: true, force: true });
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
