// The ui view's command channel and navigation in the real program (loopback
// test build with the account tests' UI page, which runs the commands and
// scripts that the fixture server hands it). Needs quorvane-loopback
// (see accounts.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withProgram } from './accounts/program.mjs';
import { addAccount } from './send/program.mjs';

const build = process.env.QUORVANE_BUILD || join(import.meta.dirname, '../../build');
const program = join(build, 'quorvane-loopback');
const skip = existsSync(program) ? false : `quorvane-loopback not built (looked for ${program}; set QUORVANE_BUILD)`;
const PORT = 18765; // the test UI page knows this port

// The program with the fixture server beside it, its ui view loaded.
const inProgram = (body) => withProgram(program, PORT, body, { tag: 'qv-channel-' });

test('ui view: unknown command names, and navigation away from the program\'s pages', { skip, timeout: 180000 }, async () => {
  await inProgram(async (fx, app) => {
    // A name outside the command table, through the real channel.
    for (const name of ['nope', 'App_settings', 'plugin:dialog|open']) {
      assert.deepEqual(await fx.invoke(name, {}).then(({ ok, error }) => ({ ok, error })),
        { ok: false, error: `Command ${name} not found` }, name);
    }

    // Attempts to take the view elsewhere; after each the page is still the
    // program's own and its channel still answers.
    const away = `http://127.0.0.1:${PORT}/zalo/away`;
    const attempts = [
      ['a script', `location.href = ${JSON.stringify(away)};`, away],
      ['a link', `const a = document.createElement('a'); a.href = ${JSON.stringify(away + '?link')}; document.body.append(a); a.click();`, `${away}?link`],
      // Without a user's click WebKit may block the window before asking.
      ['a new window', `window.open(${JSON.stringify(away + '?popup')});`, null],
    ];
    for (const [what, script, target] of attempts) {
      const r = await fx.script(`${script} return location.href;`);
      assert.equal(r.ok, true, `${what}: ${r.error}`);
      if (target) await app.waitLog(new RegExp(`ui view: navigation to ${target.replace(/[.?*+^$()[\]{}|\\/]/g, '\\$&')} refused`));
      const still = await fx.script('return [location.href, typeof window.__QUORVANE__];');
      assert.deepEqual(still.data, ['app://localhost/index.html', 'object'], what);
      assert.equal((await fx.invoke('app_settings', {})).ok, true, what);
    }
    // The fixture page never loaded in the ui view (it would have reported).
    assert.deepEqual(fx.reports.filter((r) => r.kind === 'storage'), []);
  });
});

test('ui view: a large answer that comes again unchanged is the rows the page already has; a changed one is read anew', { skip, timeout: 180000 }, async () => {
  await inProgram(async (fx, _app, root) => {
    const list = join(root, 'phones.csv');
    const lines = [];
    for (let i = 0; i < 3000; i++) lines.push(`09${String(10000000 + i)},Khách ${i}`);
    writeFileSync(list, `Số điện thoại,Tên\n${lines.join('\n')}\n`);
    const extra = join(root, 'one-more.csv');
    writeFileSync(extra, 'Số điện thoại,Tên\n0987654321,Khách mới\n');
    addAccount(join(root, 'data', 'com.ostrelik.quorvane', 'quorvane.db'), 'a1', 'Shop'); // the list's account

    const r = await fx.script(`return (async () => {
      const inv = window.__QUORVANE__.invoke;
      await inv('friend_import_phones', { accountId: 'a1', path: ${JSON.stringify(list)} });
      const first = await inv('friend_list', { accountId: 'a1' });
      const again = await inv('friend_list', { accountId: 'a1' });
      const other = await inv('friend_list', { accountId: 'a2' });
      await inv('friend_import_phones', { accountId: 'a1', path: ${JSON.stringify(extra)} });
      const changed = await inv('friend_list', { accountId: 'a1' });
      return {
        rows: [first.length, again.length, other.length, changed.length],
        sameRows: again === first,
        changedIsNew: changed !== first,
        lastName: changed[changed.length - 1].name,
        firstUntouched: first.length === 3000 && first[0].name === 'Khách 0',
      };
    })();`);
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.data, {
      rows: [3000, 3000, 0, 3001], sameRows: true, changedIsNew: true, lastName: 'Khách mới', firstUntouched: true,
    });
  });
});
