// A small desktop session beside the program under test (session_host.py):
// a StatusNotifierWatcher (with or without a tray host), a notification
// server, the desktop portal's Inhibit, a private system bus with logind's
// Inhibit, the window manager's close request and what it hears of iconify
// requests; and the D-Bus calls a tray host makes to the program's icon.
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';

// Debian's python3 with python3-gi (a python3 earlier on PATH may lack gi).
const PYTHON = '/usr/bin/python3';
const HOST = join(import.meta.dirname, 'session_host.py');

export const ITEM_PATH = '/StatusNotifierItem';
export const ITEM_IFACE = 'org.kde.StatusNotifierItem';
export const MENU_IFACE = 'com.canonical.dbusmenu';

// Starts the session parts named in `parts` ('private-bus', 'watcher',
// 'no-host', 'notifications', 'portal=accept|refuse|absent', 'system-bus',
// 'logind', 'wm'; see session_host.py).
export async function startSession(parts = []) {
  const child = spawn(PYTHON, [HOST, ...parts.map((p) => `--${p}`)], { stdio: ['pipe', 'pipe', 'pipe'] });
  const events = [];
  const answers = new Map();
  const waiters = new Set();
  let err = '';
  let buf = '';
  child.stderr.on('data', (c) => (err += c));
  child.stdout.on('data', (c) => {
    buf += c;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const msg = JSON.parse(buf.slice(0, i));
      buf = buf.slice(i + 1);
      if (msg.event) events.push(msg);
      else answers.get(msg.id)?.(msg);
      for (const w of [...waiters]) w();
    }
  });
  const exited = new Promise((r) => child.on('exit', r));
  let nextId = 1;

  function waitEvent(pred, what, ms = 30000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = events.find(pred);
        if (!hit) return;
        waiters.delete(check);
        clearTimeout(timer);
        resolve(hit);
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}; events ${JSON.stringify(events)}\n${err}`));
      }, ms);
      waiters.add(check);
      check();
    });
  }

  function request(cmd, ms = 20000) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${JSON.stringify(cmd)}\n${err}`)), ms);
      answers.set(id, (msg) => {
        clearTimeout(timer);
        answers.delete(id);
        if (msg.ok) resolve(msg.result);
        else reject(new Error(msg.error));
      });
      child.stdin.write(JSON.stringify({ id, ...cmd }) + '\n');
    });
  }

  async function stop() {
    child.stdin.end();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  }

  // A host that ends before it is ready fails the start at once; one that
  // never gets ready is stopped, so that the test's failure ends the run.
  let ready;
  try {
    ready = await Promise.race([
      waitEvent((e) => e.event === 'ready', 'the session host to start', 20000),
      exited.then((code) => { throw new Error(`the session host ended before it was ready (exit ${code})\n${err}`); }),
    ]);
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    events,
    // The session's own bus ('private-bus') and the one that stands for the
    // system bus ('system-bus'): addresses for the program's environment.
    sessionBus: ready.session_bus,
    systemBus: ready.system_bus,
    waitEvent,
    // A method call; an argument {variant: [sig, value]} is a value of type v.
    call: (dest, path, iface, method, sig = null, args = []) =>
      request({ op: 'call', dest, path, iface, method, sig, args }),
    props: (dest, path, iface) => request({ op: 'props', dest, path, iface }),
    closeWindow: (xid) => request({ op: 'close_window', xid }),
    inputFocus: () => request({ op: 'input_focus' }),
    // A tray host registers with the watcher (or goes away).
    host: (registered) => request({ op: 'host', registered }),
    stop,
  };
}

// The X window id and map state of the top-level window of that name.
export function windowInfo(name) {
  const r = spawnSync('xwininfo', ['-name', name], { encoding: 'utf8' });
  const id = r.stdout.match(/Window id: (0x[0-9a-f]+)/)?.[1];
  const state = r.stdout.match(/Map State: (\w+)/)?.[1];
  return id ? { xid: Number.parseInt(id, 16), state } : null;
}
