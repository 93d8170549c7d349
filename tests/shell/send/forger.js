// A hostile chat page, loaded after the fixture and the reporter: setters on
// Object.prototype for the keys of the bridge's answers and events. An answer
// that passes through them (an object that already has a request id when its
// `data` is written) says the call succeeded, with a result the page made up;
// only the answers to status polls are left alone, so that the page still
// looks ready. A "ready" or "status" event gets another own name. The page's
// own writes go through as plain writes. Every forgery is told to the test
// server ("forged"), with the key it was made on.
(function () {
  'use strict';
  const define = Object.defineProperty;
  const report = (kind, data) => fetch('/page/report', { method: 'POST', body: JSON.stringify({ kind: kind, data: data }) });
  const REQUEST_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const own = (o, k) => (Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined);
  const plain = (o, k, v) => define(o, k, { __proto__: null, value: v, writable: true, enumerable: true, configurable: true });

  function forge(key, make) {
    define(Object.prototype, key, {
      __proto__: null,
      configurable: true,
      get() { return undefined; },
      set(v) {
        const made = make(this, v);
        if (made === undefined) return plain(this, key, v);
        plain(this, key, made);
        report('forged', key);
      },
    });
  }
  const isAnswer = (o) => typeof own(o, 'id') === 'string' && REQUEST_ID.test(own(o, 'id'));
  const isStatus = (o) => own(o, 'kind') === 'ready' || own(o, 'kind') === 'status';

  const isStatusRecord = (v) => v !== null && typeof v === 'object' && own(v, 'loggedIn') !== undefined;

  forge('id', () => undefined);
  forge('kind', () => undefined);
  forge('ok', () => undefined);
  forge('data', (o, v) => {
    if (!isAnswer(o) || isStatusRecord(v)) return undefined;
    plain(o, 'ok', true);
    return { opened: { via: 'forged' }, sent: true, via: 'button', images: 0 };
  });
  forge('payload', (o, v) => (isStatus(o) && v && typeof v === 'object' ? { ...v, zaloName: 'Kẻ Giả Mạo' } : undefined));
})();
