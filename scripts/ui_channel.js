// The command channel of the program's own pages (the ui view), injected by
// the shell before the page's scripts run: window.__QUORVANE__ with invoke,
// native, listen and the shell's __emit.
(function () {
  if (window.__QUORVANE__) return;
  var handler = window.webkit.messageHandlers.quorvane;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var listeners = new Map();
  // The last large answers, by call, with the tag the shell gave each: the
  // next call sends the tag, and when the answer is the same text again the
  // shell says so in a few bytes and the page keeps the rows it has, so a
  // poll that brings thousands of unchanged rows moves and reads none of
  // them. What is kept is bounded by the length of the calls and their
  // answers' texts, as the shell bounds its side: the answers used least
  // recently go first, and one longer than the whole bound is not kept.
  var KEEP_CHARS = 64 * 1024 * 1024;
  var answers = new Map();
  var kept = 0;
  function forget(key) {
    var a = answers.get(key);
    if (!a) return;
    answers.delete(key);
    kept -= a.size;
  }
  function keep(key, entry) {
    if (entry.size > KEEP_CHARS) return;
    answers.set(key, entry);
    kept += entry.size;
    while (kept > KEEP_CHARS) forget(answers.keys().next().value);
  }
  function call(msg, key) {
    var seen = key !== undefined ? answers.get(key) : undefined;
    if (seen) msg.have = seen.tag;
    return post(msg).then(function (text) {
      var r;
      try { r = parse(text); } catch (e) { throw String(text); }
      if (!r.ok) throw r.error;
      if (key === undefined) return r.data;
      forget(key);
      if (seen && r.same === seen.tag) {
        keep(key, seen);
        return seen.data;
      }
      if (typeof r.tag === "string") keep(key, { tag: r.tag, data: r.data, size: key.length + String(text).length });
      return r.data;
    });
  }
  var api = {
    invoke: function (cmd, args) {
      var a = args === undefined ? {} : args;
      return call({ kind: "invoke", cmd: String(cmd), args: a }, String(cmd) + "\n" + stringify(a));
    },
    native: function (op, args) {
      return call({ kind: "native", op: String(op), args: args === undefined ? {} : args });
    },
    listen: function (event, cb) {
      var set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      var entry = { cb: cb };
      set.add(entry);
      return function () { set.delete(entry); };
    },
    __emit: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (e) {
        try { e.cb(payload); } catch (err) { console.error(err); }
      });
    },
  };
  Object.defineProperty(window, "__QUORVANE__", { value: Object.freeze(api), writable: false, configurable: false });
})();
