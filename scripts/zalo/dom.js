  // The text a failure reaches the core with. Chromium's stack text starts
  // with "Error: message"; WebKit's holds only the frames, so the name and
  // message are put in front when the stack lacks them (the core matches
  // substrings of the message).
  function errorText(err) {
    if (err && typeof err === 'object' && typeof err.stack === 'string' && err.stack) {
      let head = '';
      try { head = toText(err); } catch (_) { head = ''; }
      if (!head || apply(startsWith, err.stack, [head])) return err.stack;
      return head + '\n' + err.stack;
    }
    try { return toText(err); } catch (_) { return 'error'; }
  }

  // A whole number the core can read: `v` cut to an integer, or null when
  // that is not a safe integer (a page value of "1e21" or "NaN").
  function safeInt(v) {
    if (v === null || v === undefined || v === '') return null;
    const n = Math.trunc(Number(v));
    return Number.isSafeInteger(n) ? n : null;
  }
  const visible = (el) => !!el && el.offsetParent !== null;
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const text = (el) => (el ? (el.textContent || '').trim() : '');
  const all = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const q = (sel, root) => all(sel, root).find(visible) || null;
  const attrOf = (el, name) => (el ? el.getAttribute(name) || '' : '');

  function cleanAvatar(src) {
    return typeof src === 'string' && /^(https?:|data:)/i.test(src) ? src : null;
  }
  const imgSrc = (root) => cleanAvatar(attrOf(root && root.querySelector('img'), 'src'));

  function looksEncrypted(s) {
    return typeof s === 'string' && s.length >= 16 && /^[A-Za-z0-9+/]+={0,2}$/.test(s);
  }

  function cleanName(name) {
    if (name === null || name === undefined) return null;
    const s = String(name).replace(/\u00a0/g, ' ').trim();
    if (!s || looksEncrypted(s)) return null;
    return s;
  }

  function scrollerOf(el) {
    for (let n = el, i = 0; n && n.nodeType === 1 && i < 15; n = n.parentElement, i++) {
      const oy = getComputedStyle(n).overflowY;
      if (n.scrollHeight - n.clientHeight > 10 && /^(auto|scroll|overlay)$/.test(oy)) return n;
    }
    return null;
  }

  // The component record React keeps on a rendered element.
  function fiberOf(node) {
    if (!node) return null;
    for (const k of Object.keys(node)) {
      if (k.startsWith('__reactFiber$') || k.startsWith('__reactInternalInstance$')) return node[k];
    }
    return null;
  }

  function fiberItemId(node) {
    let f = fiberOf(node);
    for (let i = 0; f && i <= 8; i++, f = f.return) {
      const p = f.memoizedProps;
      if (p && typeof p === 'object' && isZaloId(p.itemId)) return p.itemId;
    }
    return null;
  }

  function fiberProps(node, pred, maxUp = 12, maxSteps = 30) {
    let n = node;
    for (let i = 0; n && i <= maxUp && !fiberOf(n); i++) n = n.parentElement;
    let f = fiberOf(n);
    for (let s = 0; f && s <= maxSteps; s++, f = f.return) {
      const p = f.memoizedProps;
      if (p && typeof p === 'object') {
        try {
          if (pred(p)) return p;
        } catch (_) { /* a property getter of the page failed: next record */ }
      }
    }
    return null;
  }

  function keyEvent(type, key, keyCode) {
    const ev = new KeyboardEvent(type, { key, code: key, bubbles: true, cancelable: true });
    Object.defineProperty(ev, 'keyCode', { __proto__: null, get: () => keyCode });
    Object.defineProperty(ev, 'which', { __proto__: null, get: () => keyCode });
    return ev;
  }

  async function clickTab(title) {
    const el = all('[title]').find((e) => visible(e) && e.getAttribute('title') === title);
    if (!el) return false;
    el.click();
    await sleep(900);
    return true;
  }

  async function clickSubmenu(re) {
    const label = all(".menu__name, [class*='menu'] [class*='name']").find((e) => visible(e) && re.test(text(e)));
    if (!label) return false;
    const target = label.closest('.clickable, .item, .menu-item, li, div') || label;
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    target.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true }));
    target.click();
    await sleep(1200);
    return true;
  }

  async function scrollHarvest(scroller, harvest, maxSteps = 120) {
    harvest();
    if (!scroller) return;
    for (let i = 0; i < maxSteps; i++) {
      const before = scroller.scrollTop;
      scroller.scrollTop = before + Math.max(200, 0.8 * scroller.clientHeight);
      await sleep(85);
      harvest();
      if (scroller.scrollTop === before) break;
    }
    scroller.scrollTop = 0;
  }

  function harvestContactRows(found, kind) {
    for (const row of all('.contact-item-v2-wrapper')) {
      const name = cleanName(text(row.querySelector('.name, .name-wrapper')));
      const id = fiberItemId(row);
      if (!name || !id || found.has(id)) continue;
      found.set(id, { id, kind, name, avatar: imgSrc(row), hidden: false });
    }
  }

  const CONV_ROW = '#conversationList .msg-item[anim-data-id]';

  function harvestConvList(found) {
    for (const row of all(CONV_ROW)) {
      const id = row.getAttribute('anim-data-id');
      const name = cleanName(text(row.querySelector('.conv-item-title__name')));
      if (!id || !name || found.has(id)) continue;
      found.set(id, { id, kind: id.startsWith('g') ? 'group' : 'friend', name, avatar: imgSrc(row), hidden: false });
    }
  }

  // IndexedDB: only id lists and counts are read outside the debug surface.
  function req(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }

  function openDb(name) {
    const r = indexedDB.open(name);
    r.onupgradeneeded = () => r.transaction.abort(); // never create or upgrade
    return req(r);
  }

  async function listDbs() {
    try {
      if (typeof indexedDB.databases !== 'function') return [];
      return (await indexedDB.databases()).map((d) => ({ name: d.name, version: d.version }));
    } catch (_) {
      return [];
    }
  }
