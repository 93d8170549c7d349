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
  const hasOwnProperty = objectProto.hasOwnProperty;
  const ownKeys = Object.keys;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const toText = String;
  const startsWith = String.prototype.startsWith;
  const charCodeAt = String.prototype.charCodeAt;
  const fromCharCode = String.fromCharCode;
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

  const hasOwn = (o, k) => apply(hasOwnProperty, o, [k]);

  // What this script sends is built from own data properties only, each
  // defined with the built-in taken at injection. A plain write of a new key
  // (`o.k = v`, `list.push(v)`, Object.assign) looks the key up on the
  // prototypes first, where the page may have put a setter that sees the
  // value and leaves another in its place (an answer's id, its data). The
  // descriptor has no prototype either, so a `value`, `get` or `set` the
  // page put on Object.prototype cannot slip into it.
  function put(o, k, v) {
    defineProperty(o, k, { __proto__: null, value: v, writable: true, enumerable: true, configurable: true });
    return v;
  }
  // Adds `v` at the end of the array `list`, in place of push.
  const append = (list, v) => put(list, list.length, v);
  // The value of the own data property `k` of `o`, else undefined: a key
  // that `o` lacks (an array's hole) is never looked up on the prototypes,
  // where the page may answer it with a getter.
  function ownValue(o, k) {
    const d = ownDescriptor(o, k);
    return d !== undefined && hasOwn(d, 'value') ? d.value : undefined;
  }

  // Text sent to the core is well formed: a lone UTF-16 surrogate (an emoji
  // cut in two, a crafted name) becomes U+FFFD, so that one character never
  // costs the whole message.
  function wellFormedText(s) {
    if (typeof toWellFormedNative === 'function') return apply(toWellFormedNative, s, []);
    let out = '';
    for (let i = 0; i < s.length; i++) {
      const c = apply(charCodeAt, s, [i]);
      const next = i + 1 < s.length ? apply(charCodeAt, s, [i + 1]) : 0;
      if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        out += fromCharCode(c, next);
        i++;
      } else {
        out += c >= 0xd800 && c <= 0xdfff ? '\ufffd' : fromCharCode(c);
      }
    }
    return out;
  }

  // The copy of `v` that goes to the core: arrays and plain objects rebuilt
  // (own enumerable keys in their order, arrays index by index, no iterator
  // of the page's), texts well formed. Nothing of the page runs on the way:
  // neither a setter nor a getter of its prototypes.
  function outgoing(v, depth = 0) {
    if (typeof v === 'string') return wellFormedText(v);
    if (v === null || typeof v !== 'object' || depth > 64) return v;
    if (isArray(v)) {
      const out = [];
      const n = v.length;
      for (let i = 0; i < n; i++) put(out, i, outgoing(ownValue(v, i), depth + 1));
      return out;
    }
    const proto = protoOf(v);
    if (proto !== objectProto && proto !== null) return v;
    const out = {};
    const keys = ownKeys(v);
    for (let i = 0; i < keys.length; i++) put(out, wellFormedText(keys[i]), outgoing(ownValue(v, keys[i]), depth + 1));
    return out;
  }

  function invoke(cmd, args) {
    if (!channel) return rejected(new Error('bridge channel missing'));
    try {
      return channel(cmd, outgoing(args));
    } catch (e) {
      return rejected(e);
    }
  }

  const ignore = () => {};

  function emit(kind, payload) {
    settle(invoke('bridge_event', { kind, payload: payload === undefined ? null : payload }), ignore, ignore);
  }
