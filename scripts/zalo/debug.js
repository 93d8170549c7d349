  // ------------------------------------------------------ 7. debug surface

  const MAX_STR = 400;

  function safe(v, depth = 0) {
    if (v === null || v === undefined) return v;
    const t = typeof v;
    if (t === 'number' || t === 'boolean') return v;
    if (t === 'string') {
      if (v.length <= MAX_STR) return v;
      const cps = Array.from(v);
      return cps.length > MAX_STR ? cps.slice(0, MAX_STR).join('') + '...' : v;
    }
    if (t === 'bigint') return v.toString();
    if (t === 'function') return '[fn]';
    if (t === 'symbol') return String(v);
    if (v instanceof ArrayBuffer) return `[ArrayBuffer ${v.byteLength}]`;
    if (ArrayBuffer.isView(v)) return `[${v.constructor.name} ${v.length !== undefined ? v.length : v.byteLength}]`;
    if (typeof Blob !== 'undefined' && v instanceof Blob) return `[Blob ${v.size}]`;
    if (v instanceof Date) return Number.isNaN(v.getTime()) ? String(v) : v.toISOString();
    if (depth > 6) return '[depth]';
    // Built like everything the script sends (see `put`); a key the value
    // lacks is not looked up on its prototypes.
    if (isArray(v)) {
      const list = [];
      for (let i = 0; i < v.length && i < 50; i++) append(list, safe(hasOwn(v, i) ? v[i] : undefined, depth + 1));
      return list;
    }
    const out = {};
    const keys = ownKeys(v);
    for (let i = 0; i < keys.length && i < 81; i++) {
      const k = keys[i];
      try {
        put(out, k, safe(v[k], depth + 1));
      } catch (_) {
        put(out, k, '[err]');
      }
    }
    if (keys.length > 81) put(out, '__more', true);
    return out;
  }

  const wsRing = [];
  const netRing = [];
  function record(ring, entry) {
    append(ring, entry);
    if (ring.length > 300) ring.splice(0, ring.length - 300);
  }
  const noQuery = (url) => String(url).split('?')[0];

  function installRecorders() {
    const WS = window.WebSocket;
    if (typeof WS === 'function') {
      const Wrapped = function (url, protocols) {
        const ws = protocols === undefined ? new WS(url) : new WS(url, protocols);
        const u = String(url);
        record(wsRing, { t: Date.now(), dir: 'open', url: u });
        ws.addEventListener('message', (ev) => {
          const d = ev.data;
          const isText = typeof d === 'string';
          record(wsRing, {
            t: Date.now(), dir: 'in', url: u, type: isText ? 'text' : d && d.constructor ? d.constructor.name : typeof d,
            size: isText ? d.length : d && (d.byteLength !== undefined ? d.byteLength : d.size), preview: isText ? cut(d, 200) : null,
          });
        });
        const send = ws.send.bind(ws);
        ws.send = (d) => {
          const isText = typeof d === 'string';
          record(wsRing, {
            t: Date.now(), dir: 'out', url: u, size: isText ? d.length : d && (d.byteLength !== undefined ? d.byteLength : d.size),
            preview: isText ? cut(d, 200) : null,
          });
          return send(d);
        };
        return ws;
      };
      Wrapped.prototype = WS.prototype;
      for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Wrapped[k] = WS[k];
      window.WebSocket = Wrapped;
    }
    if (typeof window.fetch === 'function') {
      const f = window.fetch;
      window.fetch = function (input, init) {
        const url = noQuery(input && input.url ? input.url : input);
        const method = (init && init.method) || (input && input.method) || 'GET';
        return f.apply(this, arguments).then((res) => {
          record(netRing, { t: Date.now(), kind: 'fetch', method, url, status: res.status });
          return res;
        }, (err) => {
          record(netRing, { t: Date.now(), kind: 'fetch', method, url, error: String(err) });
          throw err;
        });
      };
    }
    const X = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    if (X) {
      const open = X.open;
      const send = X.send;
      X.open = function (method, url) {
        this.__zaReq = { method: String(method), url: noQuery(url) };
        return open.apply(this, arguments);
      };
      X.send = function () {
        const r = this.__zaReq;
        if (r) this.addEventListener('loadend', () => record(netRing, { t: Date.now(), kind: 'xhr', method: r.method, url: r.url, status: this.status }));
        return send.apply(this, arguments);
      };
    }
  }

  async function storeInfo(db, name) {
    const tx = db.transaction(name, 'readonly');
    const st = tx.objectStore(name);
    const count = await req(st.count());
    const samples = [];
    await new Promise((resolve, reject) => {
      const c = st.openCursor();
      c.onerror = () => reject(c.error);
      c.onsuccess = () => {
        const cur = c.result;
        if (!cur || samples.length >= 2) return resolve();
        append(samples, { key: safe(cur.key), value: safe(cur.value) });
        cur.continue();
      };
    });
    return { name, keyPath: safe(st.keyPath), indexes: Array.from(st.indexNames), count, samples };
  }

  async function discover() {
    const dbs = [];
    for (const d of await listDbs()) {
      try {
        const db = await openDb(d.name);
        const stores = [];
        for (const name of Array.from(db.objectStoreNames)) {
          try {
            append(stores, await storeInfo(db, name));
          } catch (e) {
            append(stores, { name, error: String(e) });
          }
        }
        db.close();
        append(dbs, { name: d.name, version: d.version, stores });
      } catch (e) {
        append(dbs, { name: d.name, version: d.version, error: String(e) });
      }
    }
    const storage = {};
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      put(storage, k, (localStorage.getItem(k) || '').length);
    }
    return { url: location.href, dbs, localStorage: storage };
  }

  async function dump(p) {
    const limit = Number.isFinite(Number(p.limit)) && p.limit !== null && p.limit !== undefined ? Number(p.limit) : 50;
    const offset = Number.isFinite(Number(p.offset)) && p.offset !== null && p.offset !== undefined ? Number(p.offset) : 0;
    const db = await openDb(String(p.db));
    try {
      const st = db.transaction(String(p.store), 'readonly').objectStore(String(p.store));
      const count = await req(st.count());
      const rows = [];
      let skipped = 0;
      await new Promise((resolve, reject) => {
        const c = st.openCursor();
        c.onerror = () => reject(c.error);
        c.onsuccess = () => {
          const cur = c.result;
          if (!cur || rows.length >= limit) return resolve();
          if (skipped < offset) {
            skipped = offset;
            return cur.advance(offset);
          }
          append(rows, { key: safe(cur.key), value: safe(cur.value) });
          cur.continue();
        };
      });
      return { count, rows };
    } finally {
      db.close();
    }
  }
