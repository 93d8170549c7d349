// The program's own web UI in the real shell, over a real account view, under
// a virtual display: a first account added with the keyboard alone, and a
// message that must be seen while the account's page covers the main area.
// quorvane-loopback-ui is the program with the loopback start pages and the
// product UI; quorvane-loopback (its test UI) answers the open-address call.
// Skipped when they are not built. Run under
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node --test tests/shell/ui.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { withProgram } from "./accounts/program.mjs";
import { coloursIn, pixel, screenshot, untilSeen, windowBox } from "./program/screen.mjs";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../build");
const withUi = join(build, "quorvane-loopback-ui");
const withTestUi = join(build, "quorvane-loopback");
const missing = [withUi, withTestUi].filter((p) => !existsSync(p));
const skip = missing.length ? `not built: ${missing.join(", ")} (set QUORVANE_BUILD)` : false;
const PORT = 18765; // the test UI page knows this port; the product UI takes any
const MAGENTA = "224,20,140"; // the fixture account page
const TOAST = "34,34,34";

function input(...actions) {
  const r = spawnSync("/usr/bin/python3", [join(import.meta.dirname, "desktop", "xinput.py"), ...actions], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
}

test("the shell says in Vietnamese, with the address, that it could not open it", { skip, timeout: 120000 }, () =>
  withProgram(withTestUi, PORT, async (fx) => {
    // no program of this session opens web addresses
    const r = await fx.script("return window.__QUORVANE__.native('open_url', { url: 'https://ostrelik.com/' });");
    assert.equal(r.ok, false);
    assert.match(r.error, /^Không mở được địa chỉ https:\/\/ostrelik\.com\/: \S/);
    console.log(`open-address failure: ${r.error}`);
    // an address outside the scope is still refused before anything opens
    const out = await fx.script("return window.__QUORVANE__.native('open_url', { url: 'https://example.com/' });");
    assert.equal(out.error, "Not allowed to open url https://example.com/");
  }, { waitForPort: true }));

test("product UI: Enter adds the first account, and a toast shows beside its page view", { skip, timeout: 180000 }, () =>
  withProgram(withUi, 0, async () => {
    // the first-run screen drawn (more than the blank page's colours)
    const win = await untilSeen(() => {
      const w = windowBox("Quorvane");
      return Number.isFinite(w.x) && coloursIn(screenshot("ui-first-run.png"), `${w.w}x${w.h}+${w.x}+${w.y}`) >= 40 && w;
    }, "the first-run screen");
    console.log(`window ${JSON.stringify(win)}`);
    const at = (x, y) => `${win.x + x},${win.y + y}`;

    // the first-run screen: a click on the empty page, Tab to the name, type, Enter
    input(`click:${at(40, 40)}`, "key:Tab", "type:Shop UI", "key:Return");
    const main = { x: 240 + Math.round((win.w - 240) / 2), y: Math.round(win.h / 2) };
    await untilSeen(() => pixel(screenshot("ui-first-account.png"), win.x + main.x, win.y + main.y) === MAGENTA, "the new account's page over the main area");

    // the page view ends above the strip at the bottom that the toast lies in
    const edge = { x: Math.round(win.w / 2), y: win.h - 50 }; // just above the strip
    const before = screenshot("ui-account-page.png");
    assert.equal(pixel(before, win.x + edge.x, win.y + edge.y), MAGENTA, "the page view down to the strip");
    const strip = pixel(before, win.x + edge.x, win.y + win.h - 11);
    assert.notEqual(strip, MAGENTA, "the strip is the UI's own");

    // the last support link of the sidebar; nothing here opens web addresses,
    // so its failure comes back as a toast at the bottom of the window
    input(`click:${at(100, win.h - 51)}`);
    const bottom = { x: Math.round(win.w / 2), y: win.h - 11 }; // the toast's lower padding
    const file = await untilSeen(() => {
      const f = screenshot("ui-toast-over-account-page.png");
      return pixel(f, win.x + bottom.x, win.y + bottom.y) === TOAST && f;
    }, "the toast below the account page", 15000);
    assert.equal(pixel(file, win.x + main.x, win.y + main.y), MAGENTA, "the page view still covers the main area");
    assert.equal(pixel(file, win.x + edge.x, win.y + edge.y), MAGENTA, "the page view where it was");
    // the toast goes after 4 s and nothing moves: the strip is empty again, the page view where it was
    const gone = await untilSeen(() => {
      const f = screenshot("ui-toast-gone.png");
      return pixel(f, win.x + bottom.x, win.y + bottom.y) === strip && f;
    }, "the toast gone", 15000);
    assert.equal(pixel(gone, win.x + edge.x, win.y + edge.y), MAGENTA, "the page view where it was");
  }, { waitForPort: true }));
