// Large file imports in the real program under a virtual display: while a
// phone list of a million numbers goes in, the window goes on answering
// other commands and repainting. quorvane-loopback of the build
// QUORVANE_BUILD (default build/) with tests/shell/accounts/ui as its UI;
// skipped when it is not built. Run under
//   xvfb-run -a dbus-run-session node --test tests/shell/imports.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, createWriteStream } from "node:fs";
import { once } from "node:events";
import { join } from "node:path";
import { withProgram } from "./accounts/program.mjs";
import { addAccount, query } from "./send/program.mjs";
import { pixel, screenshot, untilSeen, windowBox } from "./program/screen.mjs";

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, "../../build");
const program = join(build, "quorvane-loopback");
const skip = existsSync(program) ? false : `quorvane-loopback not built (looked for ${program}; set QUORVANE_BUILD)`;
const PORT = 18765; // the test UI page knows this port

// A phone list of n distinct numbers in no particular order.
async function phoneList(path, n) {
  const out = createWriteStream(path);
  let chunk = "";
  for (let i = 0; i < n; i++) {
    chunk += "09" + String((i * 7919 + 12345) % 100000000).padStart(8, "0") + "\n";
    if (chunk.length > 1 << 20) {
      if (!out.write(chunk)) await once(out, "drain");
      chunk = "";
    }
  }
  out.end(chunk);
  await once(out, "finish");
}

// A script job runs as a plain function in the page: an async body goes in
// a function of its own.
const asyncBody = (body) => `return (async () => {${body}})();`;

const GREEN = "0,160,60";

test("a large import leaves the window answering and repainting", { skip, timeout: 600000 }, async () => {
  await withProgram(program, PORT, async (fx, _app, root) => {
    const list = join(root, "phones-1m.csv");
    await phoneList(list, 1000000);
    // The accounts the lists go into.
    const db = join(root, "data", "com.ostrelik.quorvane", "quorvane.db");
    addAccount(db, "a1", "Shop 1");
    addAccount(db, "a2", "Shop 2");

    // [command, arguments, what the page sends back of the answer, what that must be]
    for (const [cmd, args, summary, want] of [
      ["import_phone_targets", { path: list }, "[d.targets.length, d.targets[0], d.invalid]",
        [1000000, { phone: "0900012345", name: "" }, 0]],
      ["friend_import_phones", { accountId: "a1", path: list }, "d",
        { added: 1000000, alreadyListed: 0, alreadyFriends: 0, me: 0, invalid: 0, groupName: "số điện thoại" }],
    ]) {
      // The import starts first; then, in the same page turn, other
      // commands: each is answered before the import is.
      const r = await fx.script(asyncBody(`
        const inv = window.__QUORVANE__.invoke;
        const order = [];
        const imp = inv(${JSON.stringify(cmd)}, ${JSON.stringify(args)})
          .then((d) => { order.push("import"); return d; }, (e) => { order.push("import"); throw e; });
        for (let i = 0; i < 3; i++) { await inv("app_settings", {}); order.push("other"); }
        const d = await imp;
        return { order, data: ${summary} };`), 300000);
      assert.equal(r.ok, true, `${cmd}: ${r.error}`);
      console.log(`${cmd}: answers in the order ${r.data.order.join(", ")} (${Math.round(r.ms)} ms in all)`);
      assert.deepEqual(r.data.order, ["other", "other", "other", "import"], cmd);
      assert.deepEqual(r.data.data, want, cmd);
    }

    // Repainting: the same list goes into the queue of another account, and
    // in the same page turn the page turns green. The screenshot shows the
    // window green while the queue is still filling.
    const queued = () => Number(query(db, "SELECT COUNT(*) AS n FROM friend_requests WHERE account_id = 'a2'")[0].n);
    const painted = await fx.script(asyncBody(`
      window.__QUORVANE__.invoke("friend_import_phones", { accountId: "a2", path: ${JSON.stringify(list)} });
      document.body.style.background = "rgb(${GREEN})";
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;`));
    assert.equal(painted.ok, true, painted.error);
    // Screenshots until one shows the green page; the queue read right after
    // it must still be filling.
    const o = windowBox("Quorvane");
    const after = await untilSeen(() => {
      const green = pixel(screenshot("import-running.png"), o.x + 400, o.y + 400) === GREEN;
      const n = queued();
      assert.ok(n < 1000000, green ? "the import ended before the screenshot: the list is too short for this machine"
        : "the window did not repaint while the import ran");
      return green && { n };
    }, "the window to repaint while the import runs");
    console.log(`queue of a2 right after the screenshot: ${after.n} of 1000000`);
    for (const end = Date.now() + 300000; queued() < 1000000;) {
      assert.ok(Date.now() < end, "the import into a2 did not end");
      await new Promise((r) => setTimeout(r, 1000));
    }
  }, { tag: "qv-imports-" });
});
