// A page that turns the shared prototypes against the bridge: accessors on
// Object.prototype for given keys and on Array.prototype for the first
// indexes, a `toJSON` on Object.prototype and a replaced Array.prototype.push.
// A write made by the page's own scripts (a frame of a script served from the
// page's site on the stack; the test driver's count as the page's) goes
// through as a plain write, so the page keeps working; any other write is the
// bridge's, and gets a forged value ("giả:" and the key) in place of the real
// one, and is counted. Reads of a key the
// object does not have still give undefined.
//
// Page side: window.__hostile.run(spec, steps, settleMs) installs the hooks
// (spec: { keys, indexes }; null: none, for the reference run), runs the
// steps one after the other and takes the hooks away again before it returns,
// so the test's own tools never run under them. A step is a page call
// ({ call: [method, params] }, id "<prefix><n>", waited for until its answer
// is recorded) or a piece of page code ({ run: code, wait: ms }, or
// { run: code, until: condition } to wait for what the code starts, in real
// time, for a minute at most).
// With `atStart`, the hooks are there from document start to the load event
// (the "ready" event goes out under them).

function hostilePage(atStart) {
  const define = Object.defineProperty;
  const apply = Reflect.apply;
  const Err = Error;
  const realPush = Array.prototype.push;
  const test = RegExp.prototype.test;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  // Frames of the page's own scripts, and of the test driver's, whose
  // writes the page leaves alone.
  const OWN = /\bhttps?:\/\/|\bUtilityScript\./;
  const forged = new Map();
  let installed = null;

  const pageWrote = () => apply(test, OWN, [new Err().stack]);
  const count = (what) => apply(mapSet, forged, [what, (apply(mapGet, forged, [what]) || 0) + 1]);
  const data = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });
  const accessor = (key) => ({
    __proto__: null,
    configurable: true,
    get() { return undefined; },
    set(v) {
      if (pageWrote()) {
        define(this, key, data(v));
        return;
      }
      count(String(key));
      define(this, key, data('giả:' + String(key)));
    },
  });

  function install(spec) {
    Err.stackTraceLimit = 200;
    for (let i = 0; i < spec.keys.length; i++) define(Object.prototype, spec.keys[i], accessor(spec.keys[i]));
    for (let i = 0; i < spec.indexes; i++) define(Array.prototype, i, accessor(i));
    define(Object.prototype, 'toJSON', {
      __proto__: null, configurable: true, writable: true,
      value() { count('toJSON'); return 'giả:toJSON'; },
    });
    define(Array.prototype, 'push', {
      __proto__: null, configurable: true, writable: true,
      value(...items) {
        if (pageWrote()) return apply(realPush, this, items);
        count('push');
        return apply(realPush, this, ['giả:push']);
      },
    });
    installed = spec;
  }

  function remove() {
    if (!installed) return;
    for (let i = 0; i < installed.keys.length; i++) delete Object.prototype[installed.keys[i]];
    for (let i = 0; i < installed.indexes; i++) delete Array.prototype[i];
    delete Object.prototype.toJSON;
    define(Array.prototype, 'push', { __proto__: null, configurable: true, writable: true, value: realPush });
    installed = null;
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Waits, in real time whatever the speed of the page's timers, for
  // `done()`; a minute at most.
  const realNow = performance.now.bind(performance);
  async function waitUntil(done, what) {
    const end = realNow() + 60000;
    while (!done()) {
      if (realNow() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(20);
    }
  }
  const results = () => window.__calls.filter((c) => c.cmd === 'bridge_result').length;

  async function run(spec, steps, settleMs, prefix) {
    if (spec) install(spec);
    try {
      for (let i = 0; i < steps.length; i++) {
        const step = steps[i];
        if (step.call) {
          const before = results();
          window.__za.__handle(prefix + i, step.call[0], step.call[1]);
          await waitUntil(() => results() !== before, `the answer of ${prefix + i}`);
        } else {
          (0, eval)(step.run);
          if (step.until) await waitUntil(() => (0, eval)(step.until), `${step.until} after ${prefix + i}`);
          else await sleep(step.wait || 0);
        }
      }
      await sleep(settleMs);
    } finally {
      remove();
    }
    const out = {};
    forged.forEach((n, k) => { out[k] = n; });
    forged.clear();
    return out;
  }

  window.__hostile = { run };
  if (atStart) {
    install(atStart);
    // The bridge's own load listener, added before this one, has sent
    // "ready" by now.
    window.addEventListener('load', remove, { once: true });
  }
}

// The page script that defines window.__hostile (hooks from the start with
// `atStart`).
export const hostileScript = (atStart = null) => `(${hostilePage})(${JSON.stringify(atStart)});`;

// Runs the steps in the page (see hostilePage); answers the forged writes by
// key, counted while the hooks were in place. The page's timers run ten
// times faster in these tests: the settling time after the last step, 11 s of
// page time, lets one "status" event of every 10 s go out.
export const runSteps = (page, spec, steps, { settleMs = 11000, prefix = 'step-' } = {}) =>
  page.evaluate(([spec, steps, settleMs, prefix]) => window.__hostile.run(spec, steps, settleMs, prefix),
    [spec, steps, settleMs, prefix]);

// Every key of the objects in `values`, nested ones too, and the longest
// array's length.
export function shapeOf(values) {
  const keys = new Set();
  let longest = 0;
  const walk = (v) => {
    if (Array.isArray(v)) {
      longest = Math.max(longest, v.length);
      v.forEach(walk);
    } else if (v && typeof v === 'object') {
      for (const [k, x] of Object.entries(v)) {
        keys.add(k);
        walk(x);
      }
    }
  };
  values.forEach(walk);
  return { keys: [...keys], longest };
}

// What the bridge sent during a run: the answers of the steps' calls (by step
// number) and the events, each as { kind, payload }.
export const sentByBridge = (page, prefix = 'step-') => page.evaluate((prefix) => ({
  answers: window.__calls.filter((c) => c.cmd === 'bridge_result').map((c) => c.args),
  events: window.__calls.filter((c) => c.cmd === 'bridge_event').map((c) => c.args),
  prefix,
}), prefix);
