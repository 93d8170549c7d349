  // ---------------------------------------------------------------- 1. frame

  // Built-ins the frame needs, taken while the script is injected, before
  // any script of the page runs: a page that later replaces `String`, `JSON`
  // or `Promise.prototype.then` never gets hold of the channel or of a
  // callback that answers the core.
  const apply = Reflect.apply;
  const NativePromise = Promise;
  const promiseProto = Promise.prototype;
  const promiseThen = Promise.prototype.then;
  const promiseReject = Promise.reject;
  const protoOf = Object.getPrototypeOf;
  const objectProto = Object.prototype;
  const ownKeys = Object.keys;
  const isArray = Array.isArray;
  const toText = String;
  const startsWith = String.prototype.startsWith;
  const replaceText = String.prototype.replace;
  const toWellFormedNative = String.prototype.toWellFormed;
  const later = queueMicrotask;
  // eslint-disable-next-line no-undef
  const channel = typeof __quorvaneInvoke === 'function' ? __quorvaneInvoke : null;

  const rejected = (err) => apply(promiseReject, NativePromise, [err]);

  // Calls `ok` with the value of `v` once it is settled (a promise of this
  // script) or at once (any other value), `fail` with its error.
  function settle(v, ok, fail) {
    if (v !== null && typeof v === 'object' && protoOf(v) === promiseProto) {
      try {
        apply(promiseThen, v, [ok, fail]);
      } catch (err) {
        fail(err);
      }
      return;
    }
    ok(v);
  }

  // Text sent to the core is well formed: a lone UTF-16 surrogate (an emoji
  // cut in two, a crafted name) becomes U+FFFD, so that one character never
  // costs the whole message.
  const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
  const wellFormedText = (s) => (typeof toWellFormedNative === 'function'
    ? apply(toWellFormedNative, s, []) : apply(replaceText, s, [LONE_SURROGATE, '\ufffd']));

  function wellFormed(v, depth = 0) {
    if (typeof v === 'string') return wellFormedText(v);
    if (v === null || typeof v !== 'object' || depth > 64) return v;
    if (isArray(v)) {
      const out = [];
      for (let i = 0; i < v.length; i++) out[i] = wellFormed(v[i], depth + 1);
      return out;
    }
    const proto = protoOf(v);
    if (proto !== objectProto && proto !== null) return v;
    const out = {};
    for (const k of ownKeys(v)) out[wellFormedText(k)] = wellFormed(v[k], depth + 1);
    return out;
  }

  function invoke(cmd, args) {
    if (!channel) return rejected(new Error('bridge channel missing'));
    try {
      return channel(cmd, wellFormed(args));
    } catch (e) {
      return rejected(e);
    }
  }

  const ignore = () => {};

  function emit(kind, payload) {
    settle(invoke('bridge_event', { kind, payload: payload === undefined ? null : payload }), ignore, ignore);
  }
