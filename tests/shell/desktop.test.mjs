// The desktop side of the real program (loopback test build) under a virtual
// display and a private session bus: the tray icon as a tray host sees it
// over D-Bus, closing the window with and without a tray host, notifications
// as a notification server receives them, keep-awake as the desktop portal
// and logind see it, and a start that fails. Needs quorvane-e2e (see
// send/program.mjs) and Debian's python3-gi for the session host
// (desktop/session_host.py).
//
// D-Bus calls the tray test makes, as a tray host would:
//   org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem  (received: the
//       test owns the watcher and waits for the item's registration)
//   org.freedesktop.DBus.Properties.GetAll("org.kde.StatusNotifierItem")
//       on {item}/StatusNotifierItem
//   org.kde.StatusNotifierItem.Activate(0, 0)
//   com.canonical.dbusmenu.GetLayout(0, -1, []) on {item}/MenuBar
//   com.canonical.dbusmenu.Event(id, "clicked", <0>, 0) for "Mở Quorvane",
//       "Tạm dừng gửi (mọi tài khoản)", "Tiếp tục gửi (mọi tài khoản)" and
//       "Thoát Quorvane"
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chatConfig } from '../page/chat-data.mjs';
import { startChatServer } from './send/chat_server.mjs';
import { skip, dataRoot, start, makeDatabase, addAccount, sql, query, q, jobs, addBatch, waitFor, tail, screenshot } from './send/program.mjs';
import { startSession, windowInfo, ITEM_PATH, ITEM_IFACE, MENU_IFACE } from './desktop/session.mjs';

const ZALO = '7f3c2a10-0000-4000-8000-00000000d001';
const FACEBOOK = '7f3c2a10-0000-4000-8000-00000000d002';

const paused = (db) => query(db, `SELECT key, value FROM kv WHERE key IN (${q(`scheduler_paused:${ZALO}`)}, ${q(`scheduler_paused:${FACEBOOK}`)}) ORDER BY key`)
  .map((r) => r.value);

async function windowState(want, what) {
  return waitFor(() => windowInfo('Quorvane')?.state === want && windowInfo('Quorvane'), what, 20000);
}

test('tray: the item registers with the watcher, Activate and the menu entries work over D-Bus', { skip, timeout: 240000 }, async () => {
  const dir = dataRoot();
  let app = null;
  let session = null;
  try {
    await makeDatabase(dir.root);
    addAccount(dir.db, ZALO, 'Shop A');
    sql(dir.db, `INSERT INTO accounts (id, name, status, created_at, kind) VALUES (${q(FACEBOOK)}, 'Trang B', 'logged_in', 1, 'facebook');`);

    // No watcher on the bus: the program runs without a tray and says so once.
    app = start(dir.root, 9);
    await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
    await app.waitLog(/no StatusNotifierWatcher on the session bus/);
    const win = await windowState('IsViewable', 'the main window to show');

    // A watcher that comes later gets the item's registration.
    session = await startSession(['watcher']);
    const reg = await session.waitEvent((e) => e.event === 'registered', 'the item to register');
    const item = reg.service;
    assert.equal(item, `org.kde.StatusNotifierItem-${app.child.pid}-1`);
    assert.equal(app.count(/no StatusNotifierWatcher/), 1, 'one warning');

    const props = await session.props(item, ITEM_PATH, ITEM_IFACE);
    assert.equal(props.ItemIsMenu, false, 'a plain click is not a menu click');
    assert.equal(props.Menu, '/MenuBar');
    assert.equal(props.Title, 'Quorvane');
    assert.equal(props.ToolTip[2], 'Quorvane');
    assert.equal(props.Status, 'Active');
    assert.equal(props.IconPixmap.length, 1, 'the window icon');
    const [w, h, argb] = props.IconPixmap[0];
    assert.deepEqual([w, h, argb.length], [32, 32, 32 * 32 * 4]);
    assert.ok(argb.some((b) => b !== 0), 'the icon has pixels');

    // Close to tray (unset: on), then the host's plain click brings it back.
    await session.closeWindow(win.xid);
    await windowState('IsUnMapped', 'the close to hide the window');
    assert.equal(app.child.exitCode, null, 'the program still runs');
    await session.call(item, ITEM_PATH, ITEM_IFACE, 'Activate', '(ii)', [0, 0]);
    await windowState('IsViewable', 'Activate to show the window');
    for (const end = Date.now() + 20000; (await session.inputFocus()) !== win.xid;) {
      assert.ok(Date.now() < end, 'the window gets the focus');
      await new Promise((r) => setTimeout(r, 200));
    }

    // The menu as the host reads it.
    const [, root] = await session.call(item, '/MenuBar', MENU_IFACE, 'GetLayout', '(iias)', [0, -1, []]);
    const entries = root[2].map(([id, p, kids]) => ({ id, label: p.label, enabled: p.enabled, visible: p.visible, kids: kids.length }));
    assert.deepEqual(entries.map((e) => e.label), [
      'Mở Quorvane', 'Tạm dừng gửi (mọi tài khoản)', 'Tiếp tục gửi (mọi tài khoản)', 'Thoát Quorvane',
    ]);
    for (const e of entries) assert.deepEqual([e.enabled, e.visible, e.kids], [true, true, 0], e.label);
    const entry = (label) => entries.find((e) => e.label === label).id;
    const click = (label) => session.call(item, '/MenuBar', MENU_IFACE, 'Event', '(isvu)',
      [entry(label), 'clicked', { variant: ['i', 0] }, 0]);

    await session.closeWindow(win.xid);
    await windowState('IsUnMapped', 'the second close to hide the window');
    await click('Mở Quorvane');
    await windowState('IsViewable', '"Mở Quorvane" to show the window');

    // Pause and resume every account, of both kinds; the UI hears jobs-changed.
    const heard = app.count(/quorvane-ui: event jobs-changed/);
    await click('Tạm dừng gửi (mọi tài khoản)');
    await waitFor(() => paused(dir.db).join() === '1,1', 'both accounts paused', 20000);
    await waitFor(() => app.count(/quorvane-ui: event jobs-changed/) > heard, 'jobs-changed after the pause', 20000);
    await click('Tiếp tục gửi (mọi tài khoản)');
    await waitFor(() => paused(dir.db).join() === '0,0', 'both accounts resumed', 20000);

    await click('Thoát Quorvane');
    const end = await app.exited;
    assert.deepEqual(end, { code: 0, signal: null });
  } catch (e) {
    if (app) console.log(tail(app.output()));
    throw e;
  } finally {
    await app?.stop();
    await session?.stop();
    await dir.remove();
  }
});

// What g_markup_escape_text makes of the characters a body may hold.
const markupEscape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/'/g, '&#39;').replace(/"/g, '&quot;');

test('a notification body reaches a markup-reading server escaped', { skip, timeout: 240000 }, async () => {
  const dir = dataRoot();
  let server = null;
  let app = null;
  let session = null;
  try {
    server = await startChatServer({ cfg: chatConfig() });
    session = await startSession(['notifications']);
    await makeDatabase(dir.root);
    addAccount(dir.db, ZALO, 'Shop A');
    const name = '<b>Tí & "Tèo"</b>';
    addBatch(dir.db, ZALO, null, [
      { id: 'n-1', target_id: '8000000001', target_name: name, text: 'Chào bạn', run_at: Math.floor(Date.now() / 1000) - 60 },
    ]);
    app = start(dir.root, server.port);
    const shown = await session.waitEvent((e) => e.event === 'notify', 'the failed-send notification', 180000);
    const [row] = jobs(dir.db);
    assert.equal(row.status, 'failed');
    assert.equal(shown.summary, 'Quorvane: gửi tin lỗi');
    assert.equal(shown.body, markupEscape(`${name}: ${row.error}`));
    assert.ok(shown.body.startsWith('&lt;b&gt;Tí &amp; &quot;Tèo&quot;&lt;/b&gt;: '), shown.body);
  } catch (e) {
    if (app) console.log(tail(app.output()));
    throw e;
  } finally {
    await app?.stop();
    await session?.stop();
    await server?.close();
    await dir.remove();
  }
});

// Starts that fail: the program ends with status 101 and the reason on
// stderr; a data folder whose lock file cannot be held says so in a desktop
// notification too, as a folder in use by another copy does.
const FAILED_STARTS = [
  {
    name: 'a file in the place of the data folder',
    make: (data) => writeFileSync(data, 'not a folder'),
    stderr: /^error while running the application: \S*\/data\/com\.ostrelik\.quorvane: .+$/m,
  },
  {
    name: 'a folder in the place of the lock file, shown as a notification too',
    make: (data) => mkdirSync(join(data, 'quorvane.lock'), { recursive: true }),
    reason: (data) => `Không dùng được tệp khoá của thư mục dữ liệu (${join(data, 'quorvane.lock')}): `
      + 'ở đó là một thư mục chứ không phải tệp. Hãy xoá hoặc đổi tên thư mục đó rồi mở lại Quorvane.',
  },
];

for (const c of FAILED_STARTS) {
  test(`a start that fails ends with status 101 and the reason: ${c.name}`, { skip, timeout: 90000 }, async () => {
    const dir = dataRoot();
    let app = null;
    let session = null;
    try {
      const data = join(dir.root, 'data', 'com.ostrelik.quorvane');
      mkdirSync(join(dir.root, 'data'), { recursive: true });
      c.make(data);
      if (c.reason) session = await startSession(['notifications']);
      app = start(dir.root, 9);
      // A program that starts after all is stopped below, not waited for.
      let timer;
      const end = await Promise.race([app.exited, new Promise((r) => { timer = setTimeout(() => r('still running after 60 s'), 60000); })]);
      clearTimeout(timer);
      assert.deepEqual(end, { code: 101, signal: null }, tail(app.output()));
      if (c.stderr) assert.match(app.output(), c.stderr);
      if (c.reason) {
        const why = c.reason(data);
        assert.ok(app.output().split('\n').includes(`error while running the application: ${why}`), tail(app.output()));
        const shown = await session.waitEvent((e) => e.event === 'notify', 'the notification of the failed start');
        assert.deepEqual({ summary: shown.summary, body: shown.body }, { summary: 'Quorvane: không mở được', body: why });
        assert.doesNotMatch(app.output(), /db at /);
      }
    } finally {
      await app?.stop();
      await session?.stop();
      await dir.remove();
    }
  });
}

// One run of the program: a fresh data folder, and what the body starts put
// in `run.app` and `run.sessions`; the program's log tail on a failure; all
// stopped and removed afterwards.
async function withRun(body) {
  const run = { dir: dataRoot(), app: null, sessions: [] };
  try {
    await body(run);
  } catch (e) {
    if (run.app) console.log(tail(run.app.output()));
    throw e;
  } finally {
    await run.app?.stop();
    for (const s of run.sessions) await s.stop();
    await run.dir.remove();
  }
}

// Keep-awake against stand-ins on private buses: the desktop portal on the
// session bus (it answers through the Response signal of its request object)
// and logind on the bus that stands for the system bus. A job due in 5
// minutes makes the scheduler want the machine awake; turning the setting off
// lets it sleep.
const KEEP_AWAKE_CASES = [
  {
    name: 'a portal that refuses suspend leaves it to logind\'s sleep inhibitor, closed when no longer wanted',
    parts: ['private-bus', 'portal=refuse', 'system-bus', 'logind'], portal: true, logind: true,
  },
  {
    name: 'a portal that grants it is used alone and its request closed when no longer wanted',
    parts: ['private-bus', 'portal=accept', 'system-bus', 'logind'], portal: true, logind: false,
  },
  {
    name: 'without a portal logind\'s sleep inhibitor is taken',
    parts: ['private-bus', 'portal=absent', 'system-bus', 'logind'], portal: false, logind: true,
  },
  {
    name: 'a portal that refuses and no logind: one warning',
    parts: ['private-bus', 'portal=refuse', 'system-bus'], portal: true, logind: false, warned: true,
  },
];

for (const c of KEEP_AWAKE_CASES) {
  test(`keep awake: ${c.name}`, { skip, timeout: 240000 }, () => withRun(async (run) => {
    const { dir } = run;
    await makeDatabase(dir.root);
    addAccount(dir.db, ZALO, 'Shop A');
    // Quiet hours would hold the account back at night.
    sql(dir.db, `INSERT OR REPLACE INTO kv (key, value) VALUES (${q(`quiet_enabled:${ZALO}`)}, '0');`);
    addBatch(dir.db, ZALO, null, [
      { id: 'k-1', target_id: '8000000001', target_name: 'Tí', text: 'Chào', run_at: Math.floor(Date.now() / 1000) + 300 },
    ]);
    const session = await startSession(c.parts);
    run.sessions.push(session);
    const app = (run.app = start(dir.root, 9, { DBUS_SESSION_BUS_ADDRESS: session.sessionBus, DBUS_SYSTEM_BUS_ADDRESS: session.systemBus }));
    await app.waitLog(/keep awake: true/, 90000);
    const asked = c.portal ? await session.waitEvent((e) => e.event === 'portal-inhibit', 'the portal to be asked') : null;
    if (c.logind) {
      const taken = await session.waitEvent((e) => e.event === 'logind-inhibit', 'logind to be asked');
      assert.deepEqual([taken.what, taken.who, taken.mode], ['sleep', 'Quorvane', 'block']);
    }
    assert.equal(app.count(/keep awake: no inhibitor available/), c.warned ? 1 : 0, tail(app.output()));
    if (asked) {
      // Suspend only (4): idle and the screen are left alone.
      assert.equal(asked.flags, 4);
      assert.equal(asked.reason, 'Quorvane: có lịch gửi tin sắp đến');
    }

    // No longer wanted: what was taken is given back.
    sql(dir.db, `INSERT OR REPLACE INTO kv (key, value) VALUES ('app:prevent_sleep', '0');`);
    await app.waitLog(/keep awake: false/, 60000);
    if (c.logind) await session.waitEvent((e) => e.event === 'logind-released', 'the inhibitor descriptor to be closed');
    const granted = c.portal && !c.logind && !c.warned;
    if (granted) {
      const closed = await session.waitEvent((e) => e.event === 'portal-close', 'Close on the portal request');
      assert.equal(closed.path, asked.path);
    }
    // Each asked once for the whole time it was wanted, and nothing else.
    const count = (name) => session.events.filter((e) => e.event === name).length;
    assert.deepEqual(
      ['portal-inhibit', 'portal-close', 'logind-inhibit', 'logind-released'].map(count),
      [c.portal ? 1 : 0, granted ? 1 : 0, c.logind ? 1 : 0, c.logind ? 1 : 0],
      JSON.stringify(session.events),
    );
    assert.equal(app.count(/keep awake: no inhibitor available/), c.warned ? 1 : 0);
  }));
}

// Close-to-tray (on by default) while no tray host shows the icon: a hidden
// window could not come back, so the close minimises it instead; once a host
// shows the icon the close hides it again, and when the host goes the close
// minimises again. The program goes on throughout.
test('close without a tray host minimises the window; a tray host that comes and goes switches hiding on and off', { skip, timeout: 240000 }, () => withRun(async (run) => {
  await makeDatabase(run.dir.root);
  const wm = await startSession(['wm']);
  run.sessions.push(wm);
  const app = (run.app = start(run.dir.root, 9));
  await app.waitLog(/page loaded: app:\/\/localhost\/index\.html/);
  await app.waitLog(/no StatusNotifierWatcher on the session bus/);
  const win = await windowState('IsViewable', 'the main window to show');
  let iconified = 0;
  const closeMinimises = async (what) => {
    await wm.closeWindow(win.xid);
    iconified += 1;
    await waitFor(() => wm.events.filter((e) => e.event === 'iconify' && e.xid === win.xid).length === iconified, what, 20000);
    // Not hidden: with no window manager here to take it, it stays on screen.
    assert.equal(windowInfo('Quorvane')?.state, 'IsViewable');
    assert.equal(app.child.exitCode, null, 'the program still runs');
  };

  await closeMinimises('the close to minimise the window without a watcher');
  screenshot('desktop-close-without-tray.png'); // the window still on screen, its UI drawn

  // A watcher with no tray host yet takes the icon: still nothing shows it.
  const session = await startSession(['watcher', 'no-host']);
  run.sessions.push(session);
  await session.waitEvent((e) => e.event === 'registered', 'the item to register');
  await app.waitLog(/the StatusNotifierWatcher has no tray host/);
  await closeMinimises('the close to minimise the window with a watcher but no host');

  // A host comes: close to tray hides the window, the icon brings it back.
  await session.host(true);
  await app.waitLog(/tray: the icon is shown by a tray host/);
  await wm.closeWindow(win.xid);
  await windowState('IsUnMapped', 'the close to hide the window');
  const item = session.events.find((e) => e.event === 'registered').service;
  await session.call(item, ITEM_PATH, ITEM_IFACE, 'Activate', '(ii)', [0, 0]);
  await windowState('IsViewable', 'Activate to show the window');

  // The host goes: minimised again.
  await session.host(false);
  await app.waitLog(/tray: the icon is not shown/);
  await closeMinimises('the close to minimise the window once the host went');
  assert.equal(wm.events.filter((e) => e.event === 'iconify').length, 3);
}));
