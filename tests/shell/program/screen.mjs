// What the desktop tests see of the virtual display: screenshots (kept after
// the test, beside the build, for a person to look at), the colour of one
// pixel, the number of colours of an area, where a window lies, and a wait
// for what the display comes to show.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../../build");
const shots = join(build, "shell-screenshots");

/** A screenshot of the whole display, under the build's shell-screenshots. */
export function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = join(shots, name);
  spawnSync("import", ["-window", "root", file]);
  console.log(`screenshot: ${file}`);
  return file;
}

/** Colour of one screen pixel of a screenshot, as "r,g,b". */
export function pixel(file, x, y) {
  const r = spawnSync("convert", [file, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], { encoding: "utf8" });
  const m = r.stdout.match(/\((\d+),(\d+),(\d+)/);
  return m ? `${m[1]},${m[2]},${m[3]}` : r.stdout;
}

/** Number of distinct colours in an area ("WxH+X+Y") of a screenshot: a
 *  blank page has one or two, a drawn UI has many. */
export function coloursIn(file, geometry) {
  const r = spawnSync("convert", [file, "-crop", geometry, "+repage", "-format", "%k", "info:"], { encoding: "utf8" });
  return Number.parseInt(r.stdout.trim(), 10) || 0;
}

/** Polls `check()` until it gives a truthy value, which it answers; fails
 *  with `what` after `ms` (generous: drawing is slow on a busy machine). The
 *  desktop tests wait for the database and the logs with it too. */
export async function untilSeen(check, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

/** The inner area of the window of that title: origin and size. */
export function windowBox(name) {
  const r = spawnSync("xwininfo", ["-name", name], { encoding: "utf8" });
  const n = (re) => Number(r.stdout.match(re)?.[1]);
  return { x: n(/Absolute upper-left X:\s+(-?\d+)/), y: n(/Absolute upper-left Y:\s+(-?\d+)/), w: n(/Width:\s+(\d+)/), h: n(/Height:\s+(\d+)/) };
}
