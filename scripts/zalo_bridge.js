// Quorvane Zalo bridge: injected into every document of a Zalo account view
// before the page's own scripts. The shell prepends the debug flag line and
// passes `__quorvaneInvoke` (the per-view command channel) to this script.
//
// Layout of this file:
//   1. frame helpers (channel, DOM, names, React properties, lists, storage)
//   2. page status and hidden chats
//   3. busy overlay and input blocking
//   4. conversation helpers (composer, open conversation, member panel, dialogs)
//   5. opening a conversation and sending
//   6. inbox, contacts and conversation list
//   7. debug surface
//   quick replies and conversation bar (the program's own controls in the chat)
//   8. methods table and `window.__za`
// Every element this script builds is made with createElement and filled with
// textContent or attributes: nothing read from the page, a contact or the core
// is ever inserted as markup.
(function () {
  'use strict';
  if (window.__za) return;

  const DEBUG = !!window.__ZA_DEBUG;
  const CHAT_HOST = 'chat.zalo.me';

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

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The first `n` characters (code points) of a text: a cut never leaves half
  // of a surrogate pair behind.
  function cut(s, n) {
    const t = toText(s);
    if (t.length <= n) return t;
    let out = '';
    let count = 0;
    for (const ch of t) {
      if (count++ >= n) break;
      out += ch;
    }
    return out;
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
  const hasOwnProperty = objectProto.hasOwnProperty;
  const hasOwn = (o, k) => apply(hasOwnProperty, o, [k]);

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
    Object.defineProperty(ev, 'keyCode', { get: () => keyCode });
    Object.defineProperty(ev, 'which', { get: () => keyCode });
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
      found.set(id, { id, kind, name, avatar: imgSrc(row) });
    }
  }

  const CONV_ROW = '#conversationList .msg-item[anim-data-id]';

  function harvestConvList(found) {
    for (const row of all(CONV_ROW)) {
      const id = row.getAttribute('anim-data-id');
      const name = cleanName(text(row.querySelector('.conv-item-title__name')));
      if (!id || !name || found.has(id)) continue;
      found.set(id, { id, kind: id.startsWith('g') ? 'group' : 'friend', name, avatar: imgSrc(row) });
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

  // ------------------------------------------------- 2. status, hidden chats

  function ownName() {
    const m = /^Zalo\s*[-\u2013]\s*(.+)$/.exec(document.title || '');
    const name = m ? m[1].trim() : '';
    return name || null;
  }

  function ownAvatar() {
    const img = document.querySelector('.nav__tabs__zalo img');
    const src = img ? img.src : '';
    return /^https?:\/\//i.test(src) ? src : null;
  }

  function status() {
    const onChat = location.host === CHAT_HOST;
    const loggedIn = onChat && (!!q(COMPOSER) || !!document.querySelector('#conversationList, #main-tab, #contact-search-input'));
    return {
      host: location.host,
      url: location.href,
      title: document.title,
      zaloName: ownName(),
      zaloAvatar: loggedIn ? ownAvatar() : null,
      loggedIn,
      readyState: document.readyState,
    };
  }

  function setSearch(search, value) {
    search.focus();
    const desc = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(search), 'value');
    if (desc && desc.set) desc.set.call(search, value);
    else search.value = value;
    search.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function hiddenNamesNow() {
    return all('.conv-item').filter(visible).map(nameOf).filter(Boolean);
  }

  function hiddenIdSet() {
    const ids = new Set();
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (!key || !key.endsWith('data_ids_hidden_chat')) continue;
        try {
          const list = JSON.parse(localStorage.getItem(key));
          if (Array.isArray(list)) for (const v of list) if (isZaloId(v)) ids.add(v);
        } catch (_) { /* malformed list: nothing from it */ }
      }
    } catch (_) { /* storage refused */ }
    return ids;
  }

  async function revealHidden(pin) {
    const code = pin === null || pin === undefined ? '' : String(pin);
    if (!code) return [];
    await clickTab('Tin nhắn');
    const search = q(SEARCH_BOX);
    if (!search) return [];
    setSearch(search, code);
    await sleep(1700);
    const names = Array.from(new Set(hiddenNamesNow()));
    const out = [];
    for (const raw of names) {
      const name = cleanName(raw);
      if (!name) continue;
      setSearch(q(SEARCH_BOX) || search, code);
      await sleep(1100);
      const row = all('.conv-item').find((r) => visible(r) && nameOf(r) === raw);
      if (!row) continue;
      const avatar = imgSrc(row);
      row.click();
      await sleep(1200);
      const isGroup = !!document.querySelector('[title*="hành viên"], [aria-label*="hành viên"]');
      const id = realId(currentThread().id);
      out.push({ id: id || 'h:' + name, kind: isGroup ? 'group' : 'friend', name, avatar, hidden: true });
    }
    setSearch(q(SEARCH_BOX) || search, '');
    return out;
  }

  // ------------------------------------------------------- 3. busy overlay

  const STYLE_CSS = [
    '#za-busy{position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483600;display:flex;align-items:center;',
    'justify-content:center;background:rgba(255,255,255,.55);backdrop-filter:blur(1.5px);-webkit-backdrop-filter:blur(1.5px);',
    'cursor:progress;font:14px "Segoe UI",system-ui,sans-serif;color:#1c2430}',
    '#za-busy .za-busy-card{display:flex;flex-direction:column;align-items:center;gap:8px;padding:22px 28px;background:#fff;',
    'border-radius:14px;box-shadow:0 8px 30px rgba(0,0,0,.18);max-width:420px;text-align:center}',
    '#za-busy .za-busy-spin{width:34px;height:34px;box-sizing:border-box;border:4px solid #d6e4ff;border-top-color:#0068ff;',
    'border-radius:50%;animation:za-spin .9s linear infinite}',
    '@keyframes za-spin{to{transform:rotate(360deg)}}',
    '#za-busy .za-busy-title{font-weight:bold;font-size:15px}',
    '#za-busy .za-busy-note{color:#0b4fbf}',
    '#za-busy .za-busy-hint{color:#8b95a5;font-size:12px}',
    barCss(),
  ].join('');

  function ensureStyle() {
    if (document.getElementById('za-style')) return;
    const st = document.createElement('style');
    st.id = 'za-style';
    st.textContent = STYLE_CSS;
    (document.head || document.documentElement).appendChild(st);
  }

  function el(tag, cls, content) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  const busy = { note: '', timer: null, overlay: null, noteEl: null };
  const overlayShown = () => !!busy.overlay && busy.overlay.isConnected && busy.overlay.style.display !== 'none';

  function showOverlay() {
    busy.timer = null;
    ensureStyle();
    if (!busy.overlay) {
      const o = el('div');
      o.id = 'za-busy';
      const card = el('div', 'za-busy-card');
      busy.noteEl = el('div', 'za-busy-note');
      card.append(el('div', 'za-busy-spin'), el('div', 'za-busy-title', 'Quorvane đang thao tác'), busy.noteEl,
        el('div', 'za-busy-hint', 'Đừng bấm vào Zalo cho tới khi xong, tool sẽ tự trả lại.'));
      o.appendChild(card);
      busy.overlay = o;
    }
    if (!busy.overlay.isConnected) (document.body || document.documentElement).appendChild(busy.overlay);
    busy.noteEl.textContent = busy.note;
    busy.overlay.style.display = 'flex';
  }

  function setBusy(arg) {
    const a = arg && typeof arg === 'object' ? arg : {};
    busy.note = a.note === null || a.note === undefined ? '' : String(a.note);
    if (busy.timer) clearTimeout(busy.timer);
    busy.timer = null;
    if (a.busy) {
      if (overlayShown()) {
        busy.noteEl.textContent = busy.note;
        return;
      }
      busy.timer = setTimeout(showOverlay, 700);
    } else if (busy.overlay) {
      busy.overlay.style.display = 'none';
    }
  }

  function blockUserInput(e) {
    if (e.isTrusted && overlayShown()) {
      e.stopImmediatePropagation();
      e.preventDefault();
    }
  }

  // ------------------------------------------ 4. conversation helpers

  const COMPOSER = '#richInput';
  const MEMBER_ROW = '.chat-box-member__info';
  const SEARCH_BOX = '#contact-search-input';
  const composer = () => q(COMPOSER);

  function isZaloId(v) {
    return typeof v === 'string' && /^g?\d{8,25}$/.test(v);
  }

  function realId(id) {
    if (id === null || id === undefined) return null;
    const s = String(id);
    return isZaloId(s) ? s : null;
  }

  function chatHeaderName() {
    const h = document.querySelector('[class*="header-title"], .chat-header .name, [class*="chat-title"]');
    return h ? (h.textContent || '').replace(/\u00a0/g, ' ').trim() : '';
  }

  function pickConvId(p) {
    const c = [p.chatController && p.chatController.convId, p.convId, p.conversation && p.conversation.userId];
    return c.find(isZaloId) || null;
  }

  function openConvId() {
    const anchor = document.querySelector('#chatViewContainer header, #chatViewContainer .chat-header') || composer();
    if (!anchor) return null;
    const p = fiberProps(anchor, (x) => pickConvId(x) !== null, 1, 24);
    return p ? pickConvId(p) : null;
  }

  // The open conversation: its id from the chat header, else from the
  // selected row of the list (which can stay on a group while a member's
  // chat without a row of its own is open), and the header's name.
  function currentThread() {
    let id = openConvId();
    if (!id) {
      const sel = document.querySelector('#conversationList .conv-item.selected');
      const row = sel && sel.closest('.msg-item[anim-data-id]');
      id = row ? row.getAttribute('anim-data-id') : null;
    }
    return { id: id || null, name: chatHeaderName() };
  }

  const memberRows = () => all(MEMBER_ROW).filter(shown);
  const allModals = () => all('.zl-modal').filter(shown);
  const profileModal = () => allModals()[0] || null;
  const dialogButtons = (dialog) => all('button, [class*="btn"]', dialog).filter(shown);

  function modalButtons(dialog) {
    return Array.from(new Set(dialogButtons(dialog).map(text).filter(Boolean)));
  }

  function findButton(dialog, pattern) {
    return dialogButtons(dialog).find((b) => pattern.test(text(b))) || null;
  }

  function modalUserId(dialog) {
    const anchor = dialog.querySelector('button') || dialog;
    const p = fiberProps(anchor, (x) => typeof x.convId === 'string' && /^\d{8,25}$/.test(x.convId));
    return p ? p.convId : null;
  }

  async function closeModal() {
    const d = profileModal();
    if (!d) return;
    const close = all('[class*="close"], [title="Đóng"]', d).find(shown);
    if (close) close.click();
    else document.dispatchEvent(keyEvent('keydown', 'Escape', 27));
    for (let i = 0; i < 20 && profileModal(); i++) await sleep(80);
  }

  async function closeAllModals() {
    for (let i = 0; i < 4 && allModals().length; i++) await closeModal();
  }

  async function openMemberPanel() {
    if (memberRows().length) return true;
    const ctrl = all('[title*="hành viên"]').find(visible);
    if (!ctrl) return false;
    for (let attempt = 0; attempt < 2; attempt++) {
      ctrl.click();
      for (let i = 0; i < 25; i++) {
        await sleep(150);
        if (memberRows().length) return true;
      }
    }
    return false;
  }

  // ------------------------------------------ 5. opening and sending

  const ID_KEYS = ['itemId', 'convId', 'threadId', 'userId', 'groupId', 'id'];
  const ZALO_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/jxl'];
  const bubbleCount = () => document.querySelectorAll('[id^="bb_msg_id_"]').length;

  function paste(target, dt) {
    const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    if (!ev.clipboardData) Object.defineProperty(ev, 'clipboardData', { value: dt });
    target.dispatchEvent(ev);
  }

  function setComposerText(target, value) {
    target.focus();
    const dt = new DataTransfer();
    dt.setData('text/plain', value);
    paste(target, dt);
  }

  function clearComposer(target) {
    target.focus();
    const line = el('div');
    line.id = 'input_line_0';
    line.appendChild(document.createElement('br'));
    target.replaceChildren(line);
    target.dispatchEvent(new InputEvent('input', { inputType: 'deleteContentBackward', bubbles: true }));
    target.dispatchEvent(keyEvent('keydown', 'Backspace', 8));
    target.dispatchEvent(keyEvent('keyup', 'Backspace', 8));
  }

  function pressEnter(target) {
    for (const type of ['keydown', 'keypress', 'keyup']) target.dispatchEvent(keyEvent(type, 'Enter', 13));
  }

  function sendButton() {
    const btns = all('.chat-box-input-button, [title="Gửi"]').filter((b) => {
      const cls = b.getAttribute('class') || '';
      return visible(b) && (cls.includes('btn-tertiary-primary') || cls.includes('btn-primary'));
    });
    return btns.length ? btns[btns.length - 1] : null;
  }
  const hasSendButton = () => !!sendButton();

  function clickSendButton() {
    const b = sendButton();
    if (!b) return false;
    const P = typeof PointerEvent === 'function' ? PointerEvent : MouseEvent;
    const init = { bubbles: true, cancelable: true };
    b.dispatchEvent(new P('pointerdown', init));
    b.dispatchEvent(new MouseEvent('mousedown', init));
    b.dispatchEvent(new P('pointerup', init));
    b.dispatchEvent(new MouseEvent('mouseup', init));
    b.dispatchEvent(new MouseEvent('click', init));
    return true;
  }

  async function typeText(body) {
    const first = composer();
    if (!first) throw new Error('không tìm thấy ô soạn tin (#richInput)');
    setComposerText(first, body);
    const lines = body.replace(/[\r\n]+$/, '').split(/\r\n|\r|\n/).length;
    for (let t = 0; t < 8000; t += 300) {
      await sleep(300);
      const c = composer();
      if (c && hasSendButton() && !c.classList.contains('empty') && c.children.length >= lines) return c;
    }
    if (hasSendButton()) return composer() || first;
    throw new Error('không nhập được nội dung vào ô soạn tin');
  }

  function base64ToFile(img) {
    const bin = atob(img.b64 || '');
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new File([bytes], img.name || 'photo.png', { type: img.mime || 'image/png' });
  }

  async function toZaloFile(img) {
    const file = base64ToFile(img);
    if (ZALO_IMAGE_TYPES.includes(file.type)) return file;
    const bitmap = await createImageBitmap(file);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('không chuyển được ảnh sang PNG');
    const name = (img.name || 'photo').replace(/\.[^./\\]*$/, '') + '.png';
    return new File([blob], name, { type: 'image/png' });
  }

  function previewCount() {
    const n = parseInt(text(document.querySelector('.input-preview-area-header__count')), 10);
    return Number.isFinite(n) ? n : 0;
  }

  async function pasteImages(target, files) {
    target.focus();
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(f);
    paste(target, dt);
    for (let t = 0; t < 15000; t += 300) {
      await sleep(300);
      if (previewCount() >= files.length) return true;
    }
    return previewCount() > 0;
  }

  async function attachImages(target, imgs) {
    const files = [];
    for (const img of imgs) files.push(await toZaloFile(img));
    for (let attempt = 0; attempt < 3; attempt++) {
      if (attempt > 0) await sleep(1500);
      await pasteImages(composer() || target, files);
      if (previewCount() > 0) return previewCount();
    }
    throw new Error('không đính kèm được ảnh (Zalo không nhận ảnh dán vào sau 3 lần thử)');
  }

  async function waitComposerReady() {
    for (let t = 0; t < 20000; t += 300) {
      const c = composer();
      if (c && previewCount() === 0 && c.classList.contains('empty')) break;
      await sleep(300);
    }
    await sleep(1500);
  }

  async function submitAndWait(target, imageCount) {
    const before = bubbleCount();
    const clicked = clickSendButton();
    if (!clicked) pressEnter(target);
    let sent = false;
    for (let i = 0; i < 12 + 8 * imageCount && !sent; i++) {
      await sleep(300);
      sent = bubbleCount() > before;
    }
    return { sent, via: clicked ? 'button' : 'enter' };
  }

  function nameOf(row) {
    return text(row.querySelector(".conv-item-title__name, [class*='name']"));
  }

  function pickRowIdFrom(p) {
    if (p.conv && isZaloId(p.conv.userId)) return p.conv.userId;
    if (p.item && isZaloId(p.item.userId)) return p.item.userId;
    for (const k of ID_KEYS) if (isZaloId(p[k])) return p[k];
    return null;
  }

  function rowId(row) {
    const p = fiberProps(row, (x) => pickRowIdFrom(x) !== null, 4, 10);
    return p ? pickRowIdFrom(p) : null;
  }

  const resultRows = () => all('.conv-item').filter(visible);

  function pickResult(query, targetId) {
    const rows = resultRows();
    const want = realId(targetId);
    let candidates = rows;
    if (want) {
      const ids = rows.map(rowId);
      const exact = rows.find((_, i) => ids[i] === want);
      if (exact) return exact;
      candidates = rows.filter((_, i) => ids[i] === null);
    }
    // An empty query matches every name: never pick a row by it.
    const qs = query === null || query === undefined ? '' : String(query);
    if (!qs.trim()) return null;
    const lq = qs.toLowerCase();
    return candidates.find((r) => nameOf(r) === qs)
      || candidates.find((r) => nameOf(r).toLowerCase().startsWith(lq))
      || candidates.find((r) => nameOf(r).toLowerCase().includes(lq))
      || null;
  }

  function typeSearch(value) {
    const box = q(SEARCH_BOX);
    if (!box) throw new Error('không tìm thấy ô tìm kiếm');
    setSearch(box, value);
  }

  async function waitForResult(query, timeoutMs, targetId) {
    for (let t = 0; t < timeoutMs; t += 250) {
      await sleep(250);
      const r = pickResult(query, targetId);
      if (r) return r;
    }
    return null;
  }

  // Checks, before anything is typed, that the open conversation is the one
  // asked for: by its id when the wanted one is known (`want`), else by the
  // chat header's name equal to `matched`. A click that opened nothing leaves
  // the previous chat open, and the message must never land there. True when
  // the ids were compared.
  async function verifyOpened(want, query, matched) {
    let got = null;
    let header = '';
    for (let t = 0; ; t += 150) {
      const cur = currentThread();
      header = cur.name;
      if (cur.id !== null) got = String(cur.id);
      if (want && got === want) return true;
      if ((!want || got === null) && matched && header === matched) return false;
      if (t >= 3000) break;
      await sleep(150);
    }
    throw new Error(`mở nhầm hội thoại: tìm '${query}' (ID ${want || '?'}) nhưng Zalo mở '${header}' (ID ${got || '?'})`);
  }

  async function waitComposer() {
    for (let i = 0; i < 30 && !composer(); i++) await sleep(150);
    await sleep(600);
    return composer();
  }

  async function openThread(query, targetId, hidden, hiddenPin) {
    await clickTab('Tin nhắn');
    const want = realId(targetId);
    if (want) {
      const row = all(CONV_ROW).find((r) => r.getAttribute('anim-data-id') === want);
      if (visible(row)) {
        const rowName = nameOf(row);
        (row.querySelector('.conv-item') || row).click();
        await sleep(700);
        if (composer()) {
          const verified = await verifyOpened(want, query, rowName);
          return { via: 'convrow', targetId, verified };
        }
      }
    }
    if (hidden) {
      const pin = hiddenPin === null || hiddenPin === undefined ? '' : String(hiddenPin);
      if (!pin) throw new Error('chat ẩn cần mã ẩn (đặt ở tab Tài khoản)');
      typeSearch('');
      await sleep(400);
      typeSearch(pin);
      const row = await waitForResult(query, 6000, targetId);
      if (!row) throw new Error(`không thấy chat ẩn: ${query}`);
      const matched = nameOf(row);
      const rowWant = want || rowId(row);
      row.click();
      await sleep(900);
      const verified = await verifyOpened(rowWant, query, matched) && rowWant === want;
      return { via: 'hidden', query, matched, verified };
    }
    typeSearch(query === null || query === undefined ? '' : String(query));
    const row = await waitForResult(query, 5000, targetId);
    if (!row) {
      if (resultRows().some((r) => nameOf(r) === query)) {
        throw new Error(`có kết quả tên '${query}' nhưng ID không khớp ${targetId} (trùng tên? hãy đồng bộ lại danh bạ)`);
      }
      throw new Error(`không có kết quả tìm kiếm cho: ${query}`);
    }
    const matched = nameOf(row);
    const rowWant = want || rowId(row);
    row.click();
    await sleep(900);
    const verified = await verifyOpened(rowWant, query, matched) && rowWant === want;
    return { via: 'search', query, matched, verified };
  }

  async function openThreadByPhone(phone) {
    const raw = phone === null || phone === undefined ? '' : String(phone);
    const digits = raw.replace(/\D/g, '');
    if (!/^0\d{9}$/.test(digits)) throw new Error(`số điện thoại không hợp lệ: ${raw}`);
    await clickTab('Tin nhắn');
    typeSearch('');
    await sleep(300);
    typeSearch(digits);
    let row = null;
    for (let t = 0; t < 8000 && !row; t += 250) {
      await sleep(250);
      row = resultRows().find((r) => text(r).replace(/\D/g, '').includes(digits)) || null;
    }
    if (!row) {
      typeSearch('');
      throw new Error(`không tìm thấy tài khoản Zalo cho số ${digits} (không có Zalo, hoặc Zalo đã chặn tìm theo số hôm nay)`);
    }
    const matched = nameOf(row).replace(/Số điện thoại:[\s\S]*$/, '').trim();
    const want = rowId(row);
    row.click();
    if (!(await waitComposer())) throw new Error(`không mở được khung chat với số ${digits}`);
    await verifyOpened(want, digits, matched);
    const stranger = all('div, span').some((e) => visible(e) && (e.textContent || '').trim() === 'NGƯỜI LẠ');
    return { via: 'phone', phone: digits, matched, stranger };
  }

  // One scroll step down a member list. False once the list has stopped
  // moving three times in a row; a step that did not move waits `settleMs`
  // for more rows to load.
  async function scrollMembers(scroller, scrolling, settleMs) {
    const before = scroller.scrollTop;
    scroller.scrollTop = before + Math.max(200, 0.6 * scroller.clientHeight);
    await sleep(120);
    if (scroller.scrollTop !== before) {
      scrolling.stale = 0;
      return true;
    }
    if (++scrolling.stale >= 3) return false;
    await sleep(settleMs);
    return true;
  }

  async function openMemberModal({ groupQuery, groupId, name, uid }) {
    await closeAllModals();
    await openThread(groupQuery, groupId, false, '');
    await sleep(800);
    if (!(await openMemberPanel())) throw new Error('không mở được danh sách thành viên của nhóm ' + groupQuery);
    const firstRow = memberRows()[0];
    const scroller = firstRow ? scrollerOf(firstRow) : null;
    const want = cleanName(name) || '';
    const wantUid = uid === null || uid === undefined ? '' : String(uid);
    const tried = new Set();
    const scrolling = { stale: 0 };
    for (let step = 0; step < 400; step++) {
      for (const row of memberRows()) {
        const rowName = cleanName(row.getAttribute('title'));
        if (rowName !== want) continue;
        const key = rowName + '|' + (attrOf(row.querySelector('img'), 'src').split('?')[0]);
        if (tried.has(key)) continue;
        tried.add(key);
        (row.querySelector('.chat-box-member__info__name') || row).click();
        let dialog = null;
        for (let i = 0; i < 25 && !dialog; i++) {
          await sleep(100);
          dialog = profileModal();
        }
        if (!dialog) continue;
        await sleep(250);
        const id = modalUserId(dialog);
        if (!wantUid || wantUid === String(id)) return dialog;
        await closeModal();
      }
      if (!scroller || !(await scrollMembers(scroller, scrolling, 400))) break;
    }
    if (scroller) scroller.scrollTop = 0;
    if (tried.size) throw new Error('có người tên này trong nhóm nhưng ID không khớp');
    throw new Error(`không thấy '${name}' trong nhóm ${groupQuery} (đã rời nhóm?)`);
  }

  async function openThreadViaGroup(groupQuery, groupId, name, uid) {
    const dialog = await openMemberModal({ groupQuery, groupId, name, uid });
    const btn = findButton(dialog, /^Nhắn tin$/);
    if (!btn) {
      await closeAllModals();
      throw new Error(`hồ sơ của ${name} không có nút Nhắn tin`);
    }
    btn.click();
    const ok = await waitComposer();
    await closeAllModals();
    if (!ok) throw new Error(`không mở được khung chat với ${name}`);
    // The group's own composer stays on screen when the button did not switch
    // to the member's chat: make sure the message does not go to the group.
    await verifyOpened(realId(uid), name, cleanName(name));
    return { via: 'group', groupId, name, uid };
  }

  async function sendMessage(params) {
    const imgs = Array.isArray(params.images) ? params.images : [];
    const body = params.text === null || params.text === undefined ? '' : String(params.text);
    const hasText = body.trim() !== '';
    if (!hasText && !imgs.length) throw new Error('nội dung trống');

    let opened;
    if (params.phone) opened = await openThreadByPhone(params.phone);
    else if (params.viaGroupId) opened = await openThreadViaGroup(params.viaGroupName, params.viaGroupId, params.query, params.targetId);
    else opened = await openThread(params.query, params.targetId, params.hidden, params.hiddenPin);

    let target = composer();
    if (!target) throw new Error('không tìm thấy ô soạn tin (#richInput)');

    if (params.splitImages === true && hasText && imgs.length) {
      clearComposer(target);
      const attached = await attachImages(target, imgs);
      const first = await submitAndWait(target, imgs.length);
      if (!first.sent) {
        clearComposer(composer() || target);
        throw new Error('đã đính kèm ảnh nhưng không thấy tin ảnh mới trong hội thoại (có thể chưa gửi được)');
      }
      await waitComposerReady();
      target = await typeText(body);
      const second = await submitAndWait(target, 0);
      clearComposer(composer() || target);
      if (!second.sent) throw new Error('đã gửi ảnh nhưng không thấy tin chữ mới trong hội thoại (có thể chưa gửi được)');
      return { opened, sent: true, via: second.via, images: attached, split: true };
    }

    let attached = 0;
    if (hasText) target = await typeText(body);
    if (imgs.length) attached = await attachImages(target, imgs);
    const res = await submitAndWait(target, imgs.length);
    clearComposer(composer() || target);
    if (!res.sent) throw new Error('đã soạn xong nhưng không thấy tin mới trong hội thoại (có thể chưa gửi được)');
    return { opened, sent: true, via: res.via, images: attached };
  }

  // ------------------------- 5b. conversation export and group members
  // Reads a whole conversation (scrolling its history in) and a group's
  // member list (scrolling the member panel, opening each profile card when
  // ids are asked for); photos are read back one at a time by fetchBlob.

  // One per document: set by cancelTask, cleared when groupMembers starts,
  // read by the member read and the bulk recall of pending requests. `runId`
  // is the recall-all run a cancel was pressed for (null: none named).
  const longTask = { cancelled: false, runId: null };

  const MESSAGE_LIST = '#messageViewScroll';
  const chatRows = (root) => all('.chat-item', root);
  const memberControl = () => all('[title*="hành viên"]').find(visible) || null;
  const textOr = (v, dflt) => (v === null || v === undefined ? dflt : String(v));
  const nonEmpty = (v) => typeof v === 'string' && v !== '';

  // The larger of 1 and `v` as a whole number; `dflt` when absent, zero or
  // not a number.
  function limitOf(v, dflt) {
    const n = Math.floor(Number(v));
    if (v === null || v === undefined || !Number.isFinite(n) || n === 0) return dflt;
    return Math.max(1, n);
  }

  // The message record a chat row renders (its component properties).
  function messageProps(row) {
    const el = row.querySelector('.chat-message') || row;
    return fiberProps(el, (p) => !!p.data && typeof p.data === 'object' && !Array.isArray(p.data)
      && p.data.msgId !== null && p.data.msgId !== undefined && p.data.msgId !== '', 0, 10);
  }

  const blobSources = (row) => all('img.zimg-el', row).map((i) => attrOf(i, 'src')).filter((s) => s.startsWith('blob:'));

  function messageTime(rec) {
    for (const k of ['sendDttm', 'serverTime', 'localDttm']) {
      const n = safeInt(rec[k]);
      if (n !== null && n !== 0) return n;
    }
    return null;
  }

  function photoParams(body) {
    const p = body.params;
    if (typeof p === 'string') {
      try {
        const o = JSON.parse(p);
        return o && typeof o === 'object' ? o : {};
      } catch (_) {
        return {};
      }
    }
    return p && typeof p === 'object' ? p : {};
  }

  function dimension(v) {
    if (v === null || v === undefined || v === '') return null;
    const n = Math.round(Number(v));
    return Number.isSafeInteger(n) ? n : null;
  }

  function photoOf(body, idx) {
    const p = photoParams(body);
    return {
      idx,
      url: [body.oriUrl, body.normalUrl, body.thumbUrl].find(nonEmpty) || null,
      width: dimension(p.width),
      height: dimension(p.height),
      title: nonEmpty(body.title) ? body.title : '',
      blob: null,
    };
  }

  const field = (v) => (v === undefined ? null : safe(v, 5));

  // kind, text, photos and the kind's extra fields of a message body.
  function describeBody(rec) {
    const m = rec.message;
    const origin = textOr(rec.originMsgType, '');
    const out = (kind, text, images, extra) => ({ kind, text: text || '', images: images || [], extra: extra || null });
    const str = (v) => (nonEmpty(v) ? v : '');
    if (typeof m === 'string') return out('text', m);
    if (Array.isArray(m)) {
      const photos = [];
      m.forEach((e, i) => {
        if (e && typeof e.message === 'object' && e.message !== null) photos.push(photoOf(e.message, i));
      });
      return out('album', '', photos);
    }
    if (!m || typeof m !== 'object') return out(origin || 'unknown');
    if (origin === 'chat.photo' || Number(rec.msgType) === 2) return out('photo', str(m.title) || str(m.description), [photoOf(m, 0)]);
    if (origin.includes('sticker')) return out('sticker', '', null, { id: field(m.id), catId: field(m.catId) });
    if (origin.includes('voice')) return out('voice', '', null, { href: field(m.href), duration: field(m.duration) });
    if (origin.includes('video')) return out('video', str(m.title), null, { href: field(m.href), thumb: field(m.thumb) });
    if (origin.includes('gif')) return out('gif', '', null, { href: field(m.href) });
    if (origin.includes('file')) {
      const size = m.totalSize !== undefined && m.totalSize !== null ? m.totalSize : m.size;
      return out('file', str(m.title) || str(m.fileName), null, { href: field(m.href), size: field(size), ext: field(m.fileExt) });
    }
    if (origin.includes('location')) return out('location', str(m.desc) || str(m.title), null, { lat: field(m.lat), lon: field(m.lon) });
    if (/recommended|link|share/.test(origin)) {
      return out('link', [m.title, m.description].filter(nonEmpty).join('\n'), null, { href: field(m.href), thumb: field(m.thumb) });
    }
    return out(origin || 'msg' + rec.msgType, [m.title, m.description, m.text, m.content].filter(nonEmpty).join('\n'), null, safe(m, 4));
  }

  function readMessages(list, query) {
    const own = ownName();
    const seen = new Set();
    const messages = [];
    for (const row of chatRows(list)) {
      const p = messageProps(row);
      if (!p) continue;
      const rec = p.data;
      const msgId = String(rec.msgId);
      if (seen.has(msgId)) continue;
      seen.add(msgId);
      const fromUid = textOr(rec.fromUid, null);
      const userId = p.user ? textOr(p.user.userId, null) : null;
      const me = row.classList.contains('me') || (userId !== null && userId === fromUid);
      const sender = me ? own || 'Tôi'
        : [p.senderName, rec.dName, query, rec.fromUid].map((v) => textOr(v, '')).find((v) => v !== '') || '';
      const body = describeBody(rec);
      if (body.images.length) {
        const blobs = blobSources(row);
        body.images.forEach((img, i) => { img.blob = blobs[i] || null; });
      }
      messages.push({
        msgId, cliMsgId: textOr(rec.cliMsgId, null), ts: messageTime(rec), fromUid, sender, me,
        kind: body.kind, text: body.text, images: body.images, extra: body.extra,
      });
    }
    return messages;
  }

  // Scrolls the history in until `limit` rows show or two passes bring none.
  async function loadHistory(limit) {
    const list = document.querySelector(MESSAGE_LIST);
    if (!list) throw new Error('không thấy khung tin nhắn (#messageViewScroll)');
    const scroller = list.parentElement || list;
    let count = chatRows(list).length;
    let stale = 0;
    for (let pass = 0; pass < 400 && count < limit; pass++) {
      scroller.scrollTop = 0;
      scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -400, bubbles: true, cancelable: true }));
      let grew = false;
      for (let i = 0; i < 16 && !grew; i++) {
        await sleep(250);
        const n = chatRows(list).length;
        if (n > count) {
          count = n;
          grew = true;
        }
      }
      emit('export-progress', { phase: 'load', count });
      if (grew) stale = 0;
      else if (++stale >= 2) break;
    }
    return { list, scroller, count };
  }

  async function exportConversation(p) {
    const limit = limitOf(p.maxMessages, 2000);
    const opened = await openThread(p.query, p.targetId, p.hidden, p.hiddenPin);
    await sleep(1200);
    const { list, scroller, count } = await loadHistory(limit);
    let messages = readMessages(list, p.query);
    messages.sort((a, b) => (a.ts || 0) - (b.ts || 0));
    if (messages.length > limit) messages = messages.slice(messages.length - limit);
    scroller.scrollTop = scroller.scrollHeight;
    return { opened, loaded: count, name: textOr(p.query, ''), me: ownName(), messages };
  }

  async function readBlob(url) {
    const res = await fetch(url);
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const blob = await res.blob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return { mime: blob.type || 'application/octet-stream', size: bytes.length, b64: btoa(bin) };
  }

  function chatRowOf(msgId) {
    const list = document.querySelector(MESSAGE_LIST);
    return chatRows(list || document).find((r) => {
      const p = messageProps(r);
      return !!p && String(p.data.msgId) === msgId;
    }) || null;
  }

  async function fetchBlob(p) {
    const url = textOr(p.url, '');
    const msgId = textOr(p.msgId, '');
    if (url) {
      try {
        return await readBlob(url);
      } catch (_) { /* expired address: have the message drawn again */ }
    }
    const first = msgId ? chatRowOf(msgId) : null;
    if (first) {
      first.scrollIntoView({ block: 'center' });
      const idx = p.idx === null || p.idx === undefined ? 0 : Number(p.idx);
      // The row's blob addresses come in photo order, as the export gave them
      // to the photos; `idx` is the photo's place in its message (an album
      // may hold other items between photos).
      const mp = messageProps(first);
      const at = mp ? describeBody(mp.data).images.findIndex((img) => img.idx === idx) : -1;
      for (let i = 0; i < 20 && at >= 0; i++) {
        await sleep(300);
        const src = blobSources(chatRowOf(msgId) || first)[at];
        if (src) {
          try {
            return await readBlob(src);
          } catch (_) { /* read again at the next try */ }
        }
      }
    }
    throw new Error('không lấy được ảnh' + (msgId ? ' của tin ' + msgId : ''));
  }

  // Ids the page keeps unenciphered: a group's member ids and count, and the
  // account's friend ids. Best effort: a failure answers what was read.
  async function storedGroupIds(groupId) {
    const out = { memberIds: [], friendIds: [], totalMember: null };
    let db = null;
    try {
      const name = (await listDbs()).map((d) => d.name).find((n) => /^zdb_\d+$/.test(n || ''));
      if (!name) return out;
      db = await openDb(name);
      if (typeof groupId === 'string' && /^g\d+$/.test(groupId)) {
        const row = await req(db.transaction('group', 'readonly').objectStore('group').get(groupId));
        if (row && Array.isArray(row.memberIds)) out.memberIds = row.memberIds.map(String);
        if (row && typeof row.totalMember === 'number') out.totalMember = safeInt(row.totalMember);
      }
      const keys = await req(db.transaction('friend', 'readonly').objectStore('friend').getAllKeys());
      out.friendIds = keys.map(String);
    } catch (_) {
      /* what was read so far */
    } finally {
      if (db) db.close();
    }
    return out;
  }

  function shownMemberCount(ctrl) {
    const re = /(\d[\d.]*)\s*thành viên/;
    const m = re.exec(attrOf(ctrl, 'title')) || re.exec(text(ctrl));
    const n = m ? safeInt(m[1].replace(/\./g, '')) : null;
    return n !== null && n > 0 ? n : null;
  }

  function memberOfRow(row) {
    const nameEl = row.querySelector('.chat-box-member__info__name');
    const name = cleanName(row.getAttribute('title') || text(nameEl)) || '';
    const full = (row.textContent || '').replace(/\u00a0/g, ' ');
    const rest = (name ? full.replace(name, '') : full).split('Kết bạn').join('');
    let role = 'member';
    if (/trưởng (nhóm|cộng đồng)/i.test(rest)) role = 'owner';
    else if (/phó (nhóm|cộng đồng)/i.test(rest)) role = 'admin';
    return {
      name, role, nameEl,
      me: rest.includes('Bạn'),
      isFriend: !(row.textContent || '').includes('Kết bạn'),
      avatar: imgSrc(row),
      key: [name, attrOf(row.querySelector('img'), 'src').split('?')[0], role].join('|'),
    };
  }

  async function profileIdOf(row, nameEl) {
    (nameEl || row).click();
    let dialog = null;
    for (let i = 0; i < 20 && !dialog; i++) {
      await sleep(100);
      dialog = profileModal();
    }
    if (!dialog) return null;
    await sleep(120);
    const id = modalUserId(dialog);
    await closeModal();
    return id;
  }

  async function groupMembers(p) {
    longTask.cancelled = false;
    const limit = limitOf(p.maxMembers, 5000);
    const withIds = !!p.withIds;
    const opened = await openThread(p.query, p.targetId, p.hidden, p.hiddenPin);
    await sleep(800);
    const ctrl = memberControl();
    if (!ctrl) throw new Error('đây không phải nhóm (không thấy nút thành viên)');
    const shownCount = shownMemberCount(ctrl);
    if (!(await openMemberPanel())) throw new Error('không mở được danh sách thành viên');
    const restricted = /chỉ trưởng[^/]*\/\s*phó/i.test(text(document.querySelector('.chat-box-member')));

    const members = [];
    const keys = new Set();
    const uids = new Set();
    const progress = (phase) => emit('members-progress', { phase, done: members.length, total: Math.min(shownCount || members.length, limit) });
    const firstRow = memberRows()[0];
    const scroller = firstRow ? scrollerOf(firstRow) : null;
    const scrolling = { stale: 0 };
    for (let step = 0; step < 2000 && members.length < limit; step++) {
      if (longTask.cancelled) throw new Error('Đã huỷ');
      for (const row of memberRows()) {
        if (members.length >= limit) break;
        const m = memberOfRow(row);
        if (!m.name || keys.has(m.key)) continue;
        keys.add(m.key);
        const uid = withIds ? await profileIdOf(row, m.nameEl) : null;
        if (uid !== null) {
          if (uids.has(uid)) continue;
          uids.add(uid);
        }
        members.push({ uid, name: m.name, avatar: m.avatar, role: m.role, me: m.me, isFriend: m.isFriend });
        if (members.length % 5 === 0) progress(withIds ? 'ids' : 'names');
      }
      if (!scroller || !(await scrollMembers(scroller, scrolling, 500))) break;
    }
    if (scroller) scroller.scrollTop = 0;
    await closeModal();
    const stored = await storedGroupIds(p.targetId);
    progress('done');
    return {
      opened,
      groupId: textOr(p.targetId, null),
      name: textOr(p.query, ''),
      me: ownName(),
      total: shownCount !== null ? shownCount : stored.totalMember,
      restricted,
      members,
      memberIds: stored.memberIds,
      friendIds: stored.friendIds,
    };
  }

  // ------------------------------------ 6. inbox, contacts, conversation list

  function mapGet(m, k) {
    if (!m) return undefined;
    if (typeof m.get === 'function') return m.get(k);
    return hasOwn(m, k) ? m[k] : undefined;
  }

  const toInt = (v) => safeInt(v) ?? 0;

  function rowProps(row, id) {
    return fiberProps(row, (p) => String(p.id) === id && 'displayName' in p);
  }

  function unreadOf(controller, id) {
    try {
      const u = mapGet(controller.unreadDataManager.data, id);
      return u ? toInt(u.smsUnreadCount) : 0;
    } catch (_) {
      return 0;
    }
  }

  function convController() {
    const row = document.querySelector(CONV_ROW);
    if (!row) return null;
    const p = fiberProps(row, (x) => !!x.convlistController, 4, 30);
    return p ? p.convlistController : null;
  }

  let storeCache = null;
  const hasAlls = (s) => !!(s && s.conversations && s.conversations.alls);
  const storeIn = (p) => (p.value && p.value.store) || p.store;

  function chatStore() {
    try {
      if (storeCache && hasAlls(storeCache.getState())) return storeCache;
    } catch (_) { /* stale store */ }
    storeCache = null;
    const list = document.getElementById('conversationList');
    if (!list) return null;
    const p = fiberProps(list, (x) => {
      const s = storeIn(x);
      return !!s && typeof s.getState === 'function' && hasAlls(s.getState());
    }, 12, 400);
    storeCache = p ? storeIn(p) : null;
    return storeCache;
  }

  function hiddenInbox(seen) {
    const cc = convController();
    const st = chatStore();
    if (!cc || !st) return [];
    const state = st.getState();
    const alls = state.conversations.alls;
    const own = state.user ? state.user.userId : undefined;
    const unreadData = cc.unreadDataManager ? cc.unreadDataManager.data : null;
    const out = [];
    for (const raw of Array.from(cc.listHiddens || [])) {
      const id = String(raw);
      if (seen.has(id)) continue;
      const kind = id.startsWith('g') ? 'group' : 'friend';
      const u = mapGet(unreadData, id) || {};
      const unread = toInt(u.smsUnreadCount);
      const unreadAt = toInt(u.lastProcessMsgTime);
      const conv = mapGet(alls, id);
      const msgs = conv && Array.isArray(conv.messages) ? conv.messages : [];
      const m = msgs[msgs.length - 1];
      if (!m) {
        if (unread > 0 && unreadAt > 0) {
          out.push({ id, name: '', kind, unread, lastMsgMs: unreadAt, text: '', sender: null, system: false, hidden: true });
        }
        continue;
      }
      const from = String(m.fromUid);
      const mine = from === '0' || (own !== undefined && own !== null && from === String(own));
      const body = typeof m.message === 'string' ? m.message : Number(m.msgType) === 2 ? '[Hình ảnh]' : '[File]';
      const sentAt = toInt(m.sendDttm !== undefined && m.sendDttm !== null ? m.sendDttm : m.serverTime);
      const lastMsgMs = Math.max(sentAt, unreadAt);
      out.push({ id, name: '', kind, unread, lastMsgMs, text: body, sender: mine ? 'Bạn' : m.dName || null, system: false, hidden: true });
    }
    return out;
  }

  async function inbox() {
    if (!document.getElementById('conversationList')) return [];
    const out = [];
    const seen = new Set();
    for (const row of all(CONV_ROW)) {
      const id = row.getAttribute('anim-data-id');
      const p = rowProps(row, id);
      if (!p) continue;
      const pm = p.previewMsg && typeof p.previewMsg === 'object' ? p.previewMsg : {};
      out.push({
        id,
        name: cleanName(p.displayName) || '',
        kind: p.isGroup ? 'group' : 'friend',
        unread: unreadOf(p.convlistController, id),
        lastMsgMs: toInt(pm.messageTime),
        text: typeof pm.message === 'string' ? pm.message : '',
        sender: typeof pm.dName === 'string' && pm.dName ? pm.dName : null,
        system: !!pm.isSystemMsg,
      });
      seen.add(id);
    }
    try {
      out.push(...hiddenInbox(seen));
    } catch (_) { /* hidden conversations left out of this answer */ }
    return out;
  }

  function harvestThreads(found) {
    for (const row of all(CONV_ROW)) {
      const id = row.getAttribute('anim-data-id');
      if (!id || found.has(id)) continue;
      const p = rowProps(row, id);
      const name = cleanName(p && p.displayName) || cleanName(text(row.querySelector('.conv-item-title__name')));
      if (!name) continue;
      const mt = toInt(p && p.previewMsg ? p.previewMsg.messageTime : 0);
      const isGroup = p ? p.isGroup : undefined;
      found.set(id, {
        id,
        kind: typeof isGroup === 'boolean' ? (isGroup ? 'group' : 'friend') : id.startsWith('g') ? 'group' : 'friend',
        name,
        avatar: imgSrc(row),
        pinned: row.classList.contains('pinned'),
        lastMsgAt: mt > 0 ? Math.floor(mt / 1000) : null,
        unread: unreadOf((p && p.convlistController) || convController(), id),
      });
    }
  }

  function listScroller() {
    const list = document.getElementById('conversationList');
    if (!list) return null;
    const row = list.querySelector('.msg-item[anim-data-id]');
    return (row && scrollerOf(row)) || list;
  }

  async function threads() {
    await clickTab('Tin nhắn');
    const found = new Map();
    const scroller = listScroller();
    if (scroller) await scrollHarvest(scroller, () => harvestThreads(found), 80);
    return Array.from(found.values());
  }

  async function harvestContactList(found, kind) {
    const first = document.querySelector('.contact-item-v2-wrapper');
    await scrollHarvest(first ? scrollerOf(first) : null, () => harvestContactRows(found, kind));
  }

  async function contacts(params) {
    const found = new Map();
    const scroller = listScroller();
    if (scroller) await scrollHarvest(scroller, () => harvestConvList(found), 60);
    if (await clickTab('Danh bạ')) {
      if (await clickSubmenu(/bạn bè/i)) {
        await sleep(400);
        await harvestContactList(found, 'friend');
      }
      if (await clickSubmenu(/nhóm/i)) {
        await sleep(400);
        await harvestContactList(found, 'group');
      }
    }
    const hiddenIds = hiddenIdSet();
    for (const e of found.values()) if (hiddenIds.has(e.id)) e.hidden = true;
    if (params.hiddenPin) {
      try {
        for (const r of await revealHidden(params.hiddenPin)) {
          const match = found.get(r.id) || Array.from(found.values()).find((e) => e.hidden && e.name === r.name);
          if (match) match.hidden = true;
          else found.set(r.id, r);
        }
      } catch (_) { /* keep what was gathered */ }
    }
    await clickTab('Tin nhắn');
    return Array.from(found.values()).map((e) => ({
      id: e.id, kind: e.kind, name: e.name, avatar: e.avatar, hidden: !!e.hidden, source: e.hidden ? 'hidden' : 'dom',
    }));
  }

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
    if (Array.isArray(v)) return v.slice(0, 50).map((x) => safe(x, depth + 1));
    const out = {};
    const keys = Object.keys(v);
    for (const k of keys.slice(0, 81)) {
      try {
        out[k] = safe(v[k], depth + 1);
      } catch (_) {
        out[k] = '[err]';
      }
    }
    if (keys.length > 81) out.__more = true;
    return out;
  }

  const wsRing = [];
  const netRing = [];
  function record(ring, entry) {
    ring.push(entry);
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
        samples.push({ key: safe(cur.key), value: safe(cur.value) });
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
            stores.push(await storeInfo(db, name));
          } catch (e) {
            stores.push({ name, error: String(e) });
          }
        }
        db.close();
        dbs.push({ name: d.name, version: d.version, stores });
      } catch (e) {
        dbs.push({ name: d.name, version: d.version, error: String(e) });
      }
    }
    const storage = {};
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      storage[k] = (localStorage.getItem(k) || '').length;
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
          rows.push({ key: safe(cur.key), value: safe(cur.value) });
          cur.continue();
        };
      });
      return { count, rows };
    } finally {
      db.close();
    }
  }

  // ------------------------------- quick replies and conversation bar
  // The program's own controls in the chat page: a quick-reply bar above
  // Zalo's composer toolbar (send-later chip and one chip per template), a
  // conversation bar under the chat header (auto-reply override, private
  // note, export, exclusion mark, tags), their popovers and a toast line. The
  // core answers the events sent from here through setQuickReplies,
  // setThreadInfo, refreshThread and toast.

  function barCss() {
    const font = 'font:13px "Segoe UI",system-ui,sans-serif;';
    return [
      `#za-quick{display:flex;flex-wrap:nowrap;overflow-x:auto;scrollbar-width:thin;align-items:center;gap:6px;padding:5px 12px 2px;width:100%;box-sizing:border-box;background:#fff;border-top:1px solid #e4e8ec;color:#1c2430;${font}}`,
      '#za-quick .za-label{color:#8b95a5;white-space:nowrap}',
      `#za-quick .za-chip{flex:0 0 auto;border-radius:14px;padding:3px 10px;line-height:18px;border:1px solid #c7dcff;background:#e5efff;color:#0b4fbf;max-width:200px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;cursor:pointer;${font}}`,
      '#za-quick .za-chip:hover{background:#d2e4ff}',
      '.za-chip.za-muted,#za-quick .za-chip.za-muted:hover{background:#f3f5f6;border-color:#dfe2e7;color:#8b95a5;cursor:default}',
      '.za-chip.za-sched,#za-quick .za-chip.za-sched:hover{background:#fff7e6;border-color:#ffd591;color:#ad4e00}',
      `#za-head{display:flex;flex-wrap:wrap;align-items:center;gap:6px;padding:4px 12px 5px;width:100%;box-sizing:border-box;background:#fff;border-bottom:1px solid #e4e8ec;color:#1c2430;${font}}`,
      `.za-btn{border-radius:8px;padding:3px 10px;border:1px solid #dfe2e7;background:#f7f8fa;color:#1c2430;cursor:pointer;${font}}`,
      '.za-btn:hover{background:#eef1f5}',
      '.za-btn:disabled{opacity:.55;cursor:default}',
      '.za-btn.za-on{background:#e5efff;border-color:#c7dcff;color:#0b4fbf}',
      '.za-btn.za-off{background:#fff1f0;border-color:#ffcfcc;color:#b42318}',
      '.za-btn.za-primary{background:#0068ff;border-color:#0068ff;color:#fff}',
      '.za-btn.za-primary:hover{background:#0056d6}',
      `.za-tag{font-size:11px;border-radius:10px;padding:0 7px;border:1px solid #dfe2e7;color:#5b6675;font-family:"Segoe UI",system-ui,sans-serif}`,
      '.za-tag.za-tag-off{background:#fff1f0;border-color:#ffcfcc;color:#b42318}',
      '.za-note-snip{flex:1 1 120px;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-size:12px;color:#5b6675;border-left:3px solid #ffd666;padding-left:6px;cursor:pointer}',
      '.za-note-wrap{flex:1 1 100%}',
      `.za-note{display:block;width:100%;box-sizing:border-box;min-height:56px;max-height:160px;height:56px;resize:vertical;background:#fffbe6;border:1px solid #dfe2e7;border-radius:8px;padding:4px 8px;${font}}`,
      '.za-note-status{font-size:11px;color:#8b95a5;text-align:right;min-height:14px}',
      `.za-pop{position:fixed;z-index:2147483500;background:#fff;border:1px solid #e4e8ec;border-radius:12px;box-shadow:0 8px 30px rgba(0,0,0,.18);padding:12px 14px;min-width:300px;max-width:420px;box-sizing:border-box;display:flex;flex-direction:column;gap:8px;color:#1c2430;${font}}`,
      '.za-pop-title{font-weight:bold;font-size:14px}',
      '.za-pop label{display:flex;align-items:center;gap:6px;cursor:pointer}',
      '.za-pop-actions{display:flex;justify-content:flex-end;gap:6px}',
      '.za-grid{display:grid;grid-template-columns:1fr 1fr 1fr;gap:6px}',
      `.za-select,.za-input{border:1px solid #dfe2e7;border-radius:8px;padding:4px 8px;${font}}`,
      '.za-select{margin-left:22px}',
      '.za-hint{font-size:12px;color:#8b95a5;white-space:pre-wrap}',
      `#za-toast{position:fixed;left:50%;transform:translateX(-50%);bottom:96px;z-index:2147483550;background:#1c2430;color:#fff;padding:9px 16px;border-radius:10px;max-width:70%;display:none;${font}}`,
      '#za-toast.za-err{background:#b42318}',
    ].join('');
  }

  const bar = {
    quickReplies: [],
    curThread: { id: null, name: '' },
    threadInfo: null,
    noteOpen: false,
    noteTimer: null,
    noteSave: null, // the save step of the open note editor
    toastTimer: null,
  };
  const str = (v) => (v === null || v === undefined ? '' : String(v));

  function button(cls, label, title, onClick) {
    const b = el('button', cls, label);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      onClick(b);
    });
    return b;
  }

  // ---- toast and composer

  function showToast(arg) {
    const a = arg && typeof arg === 'object' ? arg : {};
    let t = document.getElementById('za-toast');
    if (!t) {
      ensureStyle();
      t = el('div');
      t.id = 'za-toast';
    }
    if (!t.isConnected) (document.body || document.documentElement).appendChild(t);
    t.textContent = str(a.text);
    t.classList.toggle('za-err', a.ok === false);
    t.style.display = 'block';
    if (bar.toastTimer) clearTimeout(bar.toastTimer);
    bar.toastTimer = setTimeout(() => {
      bar.toastTimer = null;
      t.style.display = 'none';
    }, 4000);
    if (a.clearComposer === true) {
      const c = composer();
      if (c) clearComposer(c);
    }
    return { ok: true };
  }
  const errorToast = (textValue) => showToast({ text: textValue, ok: false });

  async function fillComposer(p) {
    await typeText(str(p && p.text));
    const c = composer();
    if (c) c.focus();
    return { ok: true };
  }

  function composerText() {
    const c = composer();
    if (!c || c.classList.contains('empty')) return '';
    return (c.innerText || '').replace(/\u00a0/g, ' ').replace(/\n{3,}/g, '\n\n').trim();
  }

  // ---- popovers

  function closePops() {
    for (const p of all('.za-pop')) p.remove();
  }

  function showPop(pop, owner) {
    (document.body || document.documentElement).appendChild(pop);
    const r = owner.getBoundingClientRect();
    const h = pop.offsetHeight;
    const w = pop.offsetWidth;
    const top = r.bottom + h + 8 <= window.innerHeight ? r.bottom + 4 : r.top - h - 4;
    const left = Math.max(8, Math.min(r.left, window.innerWidth - w - 8));
    pop.style.top = `${top}px`;
    pop.style.left = `${left}px`;
  }

  function newPop(title) {
    closePops();
    const pop = el('div', 'za-pop');
    pop.appendChild(el('div', 'za-pop-title', title));
    return pop;
  }

  function closeOnOutsideDown(e) {
    const t = e.target;
    if (t && t.nodeType === 1 && t.closest('.za-pop, .za-pop-owner')) return;
    closePops();
  }

  // ---- quick-reply bar

  function setQuickReplies(items) {
    bar.quickReplies = Array.isArray(items) ? items.filter((x) => x && typeof x === 'object') : [];
    const qb = document.getElementById('za-quick');
    if (qb) drawQuickBar(qb);
  }

  function drawQuickBar(qb) {
    qb.replaceChildren(el('span', 'za-label', 'Quorvane:'),
      button('za-chip za-sched za-pop-owner', '⏰ Gửi sau…', 'Lên lịch gửi nội dung đang soạn cho hội thoại này', openSchedulePop));
    if (!bar.quickReplies.length) {
      qb.appendChild(el('span', 'za-chip za-muted', 'chưa có mẫu tin (thêm ở tab Cài đặt → Mẫu tin nhắn)'));
      return;
    }
    for (const item of bar.quickReplies) {
      const chip = button('za-chip', str(item.name), '', () => emit('quick-reply', { id: item.id, thread: chatHeaderName() }));
      chip.title = str(item.text).slice(0, 300);
      qb.appendChild(chip);
    }
  }

  // The bar with this id (made when missing), or null without its anchor,
  // an existing bar then hidden.
  function barFor(id, anchor) {
    let b = document.getElementById(id);
    if (!anchor || !anchor.parentNode) {
      if (b) b.style.display = 'none';
      return null;
    }
    ensureStyle();
    if (!b) {
      b = el('div');
      b.id = id;
    }
    return b;
  }

  function placeQuickBar() {
    const c = composer();
    const toolbar = c ? q('.chat-box-bar') : null;
    const qb = barFor('za-quick', toolbar);
    if (!qb) return;
    if (qb.nextSibling !== toolbar) toolbar.parentNode.insertBefore(qb, toolbar);
    if (!qb.firstChild) drawQuickBar(qb);
    qb.style.display = 'flex';
  }

  // ---- conversation bar

  function autoReplyLabel(info) {
    const o = info.autoReply && typeof info.autoReply === 'object' ? info.autoReply : {};
    if (!o.mode || o.mode === 'default') return info.globalOn === true ? 'theo luật chung' : 'theo luật chung (đang tắt)';
    if (o.mode === 'off') return 'tắt cho hội thoại này';
    return 'bật: ' + (o.label ? str(o.label) : '?');
  }

  const noteOf = (info) => (info && typeof info.note === 'string' ? info.note : '');

  function drawHead() {
    const hb = document.getElementById('za-head');
    if (!hb) return;
    const info = bar.threadInfo;
    const id = bar.curThread.id;
    const hasNote = noteOf(info).trim() !== '';
    bar.noteSave = null;
    hb.replaceChildren();

    const ar = button('za-btn za-pop-owner',
      '🤖 Tự trả lời: ' + (info ? autoReplyLabel(info) : id !== null ? '…' : 'không rõ hội thoại'),
      'Bật/tắt trả lời tự động riêng cho hội thoại này', openAutoReplyPop);
    ar.disabled = !info;
    const mode = info && info.autoReply ? info.autoReply.mode : undefined;
    if (mode === 'on') ar.classList.add('za-on');
    else if (mode === 'off') ar.classList.add('za-off');

    const nb = button('za-btn', bar.noteOpen ? '📝 Đóng ghi chú' : hasNote ? '📝 Ghi chú •' : '📝 Ghi chú',
      'Ghi chú riêng về khách này, chỉ bạn thấy (lưu trong Quorvane)', () => setNoteOpen(!bar.noteOpen));
    nb.disabled = !info;
    if (hasNote) nb.classList.add('za-on');

    const xb = button('za-btn', '📤 Xuất hội thoại', 'Lưu hội thoại này thành conversation.html (kèm ảnh) vào thư mục xuất',
      () => emit('export', { id: bar.curThread.id, name: bar.curThread.name }));
    xb.disabled = id === null;
    hb.append(ar, nb, xb);

    if (!info) return;
    if (info.excluded === true) hb.appendChild(el('span', 'za-tag za-tag-off', '⛔ Không gửi'));
    for (const t of Array.isArray(info.tags) ? info.tags : []) hb.appendChild(el('span', 'za-tag', str(t)));
    if (hasNote && !bar.noteOpen) {
      const note = noteOf(info);
      const snip = el('span', 'za-note-snip', note.replace(/\s+/g, ' ').trim());
      snip.title = note;
      snip.addEventListener('click', () => setNoteOpen(true));
      hb.appendChild(snip);
    }
    if (bar.noteOpen) hb.appendChild(noteEditor(info));
  }

  function setNoteOpen(open) {
    bar.noteOpen = open;
    drawHead();
    const ta = open && document.getElementById('za-note');
    if (ta) ta.focus();
  }

  // The editor saves for the conversation it was opened for, even when the
  // save step runs after the bar moved on to another conversation.
  function noteEditor(info) {
    const wrap = el('div', 'za-note-wrap');
    const ta = el('textarea', 'za-note');
    ta.id = 'za-note';
    ta.value = noteOf(info);
    ta.placeholder = 'Ghi chú về khách: địa chỉ, số đo, đã mua gì, lưu ý… Tự lưu khi gõ xong.';
    const status = el('div', 'za-note-status');
    const id = bar.curThread.id;
    const save = () => {
      if (bar.noteTimer) clearTimeout(bar.noteTimer);
      bar.noteTimer = null;
      const target = bar.threadInfo && bar.threadInfo.id === id ? bar.threadInfo : info;
      if (ta.value === noteOf(target)) return;
      target.note = ta.value;
      const name = bar.curThread.id === id ? bar.curThread.name : str(info.name);
      emit('note-save', { id, name, text: ta.value });
      status.textContent = 'Đã lưu ' + new Date().toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit' });
    };
    bar.noteSave = save;
    ta.addEventListener('input', () => {
      status.textContent = 'đang gõ…';
      if (bar.noteTimer) clearTimeout(bar.noteTimer);
      bar.noteTimer = setTimeout(save, 900);
    });
    ta.addEventListener('blur', save);
    wrap.append(ta, status);
    return wrap;
  }

  // Runs a pending note save now (before the editor is redrawn away).
  function flushNote() {
    if (bar.noteTimer && bar.noteSave) bar.noteSave();
  }

  function setThreadInfo(info) {
    if (!info || typeof info !== 'object' || info.id !== bar.curThread.id) return;
    const ta = bar.noteOpen ? document.getElementById('za-note') : null;
    if (ta) {
      flushNote();
      info.note = ta.value; // what the user sees in the editor stays
    }
    bar.threadInfo = info;
    drawHead();
  }

  function refreshThread() {
    const t = bar.curThread;
    if (t.id !== null) emit('thread-open', { id: t.id, name: t.name });
  }

  function placeHeadBar() {
    const header = document.querySelector('#chatViewContainer > header#header, #chatViewContainer header');
    const hb = barFor('za-head', header);
    if (!hb) return;
    if (header.nextElementSibling !== hb) header.parentNode.insertBefore(hb, header.nextSibling);
    hb.style.display = 'flex';
    const t = currentThread();
    const cur = bar.curThread;
    if (t.id !== cur.id) {
      flushNote();
      bar.curThread = { id: t.id, name: t.name };
      bar.threadInfo = null;
      bar.noteOpen = false;
      closePops();
      drawHead();
      if (t.id !== null) emit('thread-open', { id: t.id, name: t.name });
    } else if (t.name !== cur.name) {
      cur.name = t.name;
    } else if (!hb.firstChild) {
      drawHead();
    }
  }

  // ---- auto-reply popover

  function radio(group, value, label, checked) {
    const row = el('label');
    const input = el('input');
    input.type = 'radio';
    input.name = group;
    input.value = value;
    input.checked = checked;
    row.append(input, el('span', '', label));
    return { row, input };
  }

  function openAutoReplyPop(owner) {
    const info = bar.threadInfo;
    if (!info) return;
    const o = info.autoReply && typeof info.autoReply === 'object' ? info.autoReply : {};
    const mode = o.mode || 'default';
    const pop = newPop('Tự trả lời cho ' + (bar.curThread.name || 'hội thoại này'));
    const group = 'za-ar-mode';

    const select = el('select', 'za-select');
    const addGroup = (label, items, prefix, textOf) => {
      if (!items.length) return;
      const g = el('optgroup');
      g.label = label;
      for (const it of items) {
        const opt = el('option', '', textOf(it));
        opt.value = prefix + str(it.id);
        g.appendChild(opt);
      }
      select.appendChild(g);
    };
    const rules = (Array.isArray(info.rules) ? info.rules : []).filter((x) => x && typeof x === 'object');
    const templates = (Array.isArray(info.templates) ? info.templates : []).filter((x) => x && typeof x === 'object');
    addGroup('Luật trả lời', rules, 'rule:', (r) => str(r.label));
    addGroup('Mẫu tin nhắn', templates, 'tpl:', (t) => str(t.name));
    if (!select.options.length) {
      const none = el('option', '', 'chưa có luật / mẫu nào');
      none.value = '';
      select.appendChild(none);
    }
    if (mode === 'on' && o.source && o.refId) select.value = (o.source === 'template' ? 'tpl:' : 'rule:') + str(o.refId);

    const def = radio(group, 'default', 'Theo luật chung của tài khoản', mode === 'default');
    const on = radio(group, 'on', 'Bật: trả lời mọi tin đến của hội thoại này bằng', mode === 'on');
    const off = radio(group, 'off', 'Tắt: bỏ qua mọi luật cho hội thoại này', mode === 'off');
    on.input.addEventListener('change', () => { if (on.input.checked) select.focus(); });

    const save = button('za-btn za-primary', 'Lưu', '', () => {
      const checked = [def, on, off].find((r) => r.input.checked);
      const chosen = checked ? checked.input.value : 'default';
      const value = select.value;
      if (chosen === 'on' && !value) {
        errorToast('Chưa có luật hay mẫu để chọn (thêm ở tab Trả lời tự động / Cài đặt).');
        return;
      }
      emit('autoreply-set', {
        id: bar.curThread.id, name: bar.curThread.name, mode: chosen,
        source: value.startsWith('tpl:') ? 'template' : 'rule', refId: value.replace(/^(tpl|rule):/, ''),
      });
      closePops();
    });
    const actions = el('div', 'za-pop-actions');
    actions.append(save, button('za-btn', 'Đóng', '', closePops));
    pop.append(def.row, on.row, select, off.row,
      el('div', 'za-hint', 'Khi bật, tool trả lời mỗi tin đến (cách nhau ít nhất 90 giây) kể cả khi công tắc chung đang tắt.'),
      actions);
    showPop(pop, owner);
  }

  // ---- send-later popover

  const two = (n) => String(n).padStart(2, '0');
  const whenTip = (d) => d.toLocaleTimeString('vi-VN', { hour: '2-digit', minute: '2-digit' }) + ' ' + d.toLocaleDateString('vi-VN');

  function schedulePresets(now) {
    const at = (days, h, m) => {
      const d = new Date(now.getTime());
      d.setDate(d.getDate() + days);
      d.setHours(h, m, 0, 0);
      return d;
    };
    const later = (min) => new Date(now.getTime() + min * 60000);
    return [
      ['15 phút nữa', later(15)],
      ['1 giờ nữa', later(60)],
      ['3 giờ nữa', later(180)],
      now.getHours() < 20 ? ['Tối nay 20:00', at(0, 20, 0)] : ['Tối mai 20:00', at(1, 20, 0)],
      ['Sáng mai 08:00', at(1, 8, 0)],
      ['Trưa mai 11:30', at(1, 11, 30)],
    ];
  }

  function openSchedulePop(owner) {
    const body = composerText();
    if (!body) {
      errorToast('Soạn nội dung trong ô chat trước, rồi bấm Gửi sau.');
      return;
    }
    if (bar.curThread.id === null) {
      errorToast('Không xác định được hội thoại đang mở.');
      return;
    }
    const pop = newPop('Gửi sau cho ' + bar.curThread.name);
    pop.appendChild(el('div', 'za-hint', body.length > 120 ? body.slice(0, 120) + '…' : body));
    const send = (d) => {
      emit('schedule', { id: bar.curThread.id, name: bar.curThread.name, text: body, runAt: Math.floor(d.getTime() / 1000) });
      closePops();
    };
    const now = new Date();
    const grid = el('div', 'za-grid');
    for (const [label, d] of schedulePresets(now)) grid.appendChild(button('za-btn', label, whenTip(d), () => send(d)));

    const input = el('input', 'za-input');
    input.type = 'datetime-local';
    const d = new Date(now.getTime() + 60 * 60000);
    input.value = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
    const go = button('za-btn za-primary', 'Lên lịch', '', () => {
      const t = input.value ? new Date(input.value) : null;
      if (!t || Number.isNaN(t.getTime())) {
        errorToast('Giờ không hợp lệ');
        return;
      }
      if (t.getTime() < Date.now() + 30000) {
        errorToast('Chọn một thời điểm trong tương lai');
        return;
      }
      send(t);
    });
    const custom = el('div', 'za-pop-actions');
    custom.append(input, go);
    pop.append(grid, custom, el('div', 'za-hint', 'Tin nằm ở tab Lịch gửi; tool tự gửi khi tới giờ (trong giờ gửi an toàn).'));
    showPop(pop, owner);
  }

  function startBars() {
    setInterval(() => { try { placeQuickBar(); } catch (_) { /* next round */ } }, 400);
    setInterval(() => { try { placeHeadBar(); } catch (_) { /* next round */ } }, 400);
    document.addEventListener('mousedown', closeOnOutsideDown, true);
  }

  // ------------------------------------------------ friend requests
  // Invitations are sent and withdrawn the way a user would: from a group
  // member's profile dialog (Zalo Web cannot open a profile by id), from the
  // strip of a stranger's chat found by phone number, or from the list of
  // sent invitations under the contacts tab.

  const RECALL_RE = /thu hồi|hu[ỷy] lời mời|hu[ỷy] kết bạn/i;
  const STRIP_ADD_RE = /^(Gửi kết bạn|Kết bạn)$/;
  const ADD_RE = /^Kết bạn$/;
  const CONFIRM_RE = /^(thu hồi|đồng ý|xác nhận)$/i;
  const ROW_RECALL_RE = /^thu hồi( lời mời)?$/i;
  const GREETING_BOX = '.friend-profile__addfriend__msg';
  const SENT_ROW_ACTIONS = '.card-wrapper.sent--friend [class*="btn__action"], button, [class*="btn"]';

  const lastOf = (list) => (list.length ? list[list.length - 1] : null);
  const greetingBox = () => all(GREETING_BOX).find(shown) || null;

  // Long methods share one cancel flag (`longTask`, set by `cancelTask`).
  const friendCancelRequested = () => longTask.cancelled === true;
  function clearFriendCancel() {
    longTask.cancelled = false;
    longTask.runId = null;
  }
  const runIdOf = (p) => (p && typeof p.runId === 'string' && p.runId ? p.runId : null);

  function setNativeValue(el, value) {
    el.focus();
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(el, value);
    else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The last visible action outside every dialog whose text matches. Message
  // bubbles, and the blocks holding them, are no actions: a recalled message
  // reads "Tin nhắn đã được thu hồi" and must not pass for a pending request.
  const BUBBLE = '[id^="bb_msg_id_"]';
  function stripButton(pattern) {
    return lastOf(all('button, [class*="btn"], div, span')
      .filter((e) => visible(e) && !e.closest('.zl-modal') && !e.closest(BUBBLE) && !e.querySelector(BUBBLE)
        && pattern.test(text(e))));
  }

  const textsOf = (dialog) => (dialog ? modalButtons(dialog) : []);

  // After the add-friend action: fills the greeting, presses the dialog's
  // send button and checks that the dialog took the invitation. Answers the
  // buttons of the profile dialog shown afterwards.
  async function submitInvitation(message, fallbackDialog) {
    let box = null;
    for (let i = 0; i < 30 && !(box = greetingBox()); i++) await sleep(100);
    if (!box) throw new Error('Zalo không mở hộp lời mời kết bạn');
    const greeting = cut(message === null || message === undefined ? '' : message, 150);
    if (greeting) setNativeValue(box, greeting);
    await sleep(300);
    const dialog = lastOf(allModals()) || fallbackDialog;
    const send = dialog
      ? all('button', dialog).find((b) => String(b.className).includes('btn-primary') && text(b).includes('Kết bạn'))
      : null;
    if (!send) throw new Error('không thấy nút gửi lời mời');
    send.click();
    for (let i = 0; i < 50 && greetingBox(); i++) await sleep(100);
    await sleep(600);
    const buttons = textsOf(profileModal());
    if (greetingBox()) throw new Error('Zalo không nhận lời mời (hộp vẫn mở)');
    return buttons;
  }

  // Confirms a recall when Zalo asks for it (a new dialog appeared).
  async function confirmRecall(dialogsBefore) {
    await sleep(700);
    const dialogs = allModals();
    if (dialogs.length <= dialogsBefore) return;
    const confirm = lastOf(dialogButtons(lastOf(dialogs)).filter((b) => CONFIRM_RE.test(text(b))));
    if (confirm) confirm.click();
    await sleep(700);
  }

  async function addFriend(params) {
    const m = await openMemberModal(params);
    try {
      const buttons = modalButtons(m);
      if (findButton(m, RECALL_RE)) return { sent: false, already: 'pending', buttons };
      const add = findButton(m, ADD_RE);
      if (!add) return { sent: false, already: buttons.includes('Nhắn tin') ? 'friend' : 'none', buttons };
      add.click();
      return { sent: true, buttons: await submitInvitation(params.message, m) };
    } finally {
      await closeAllModals();
    }
  }

  async function recallFriendRequest(params) {
    const m = await openMemberModal(params);
    try {
      const buttons = modalButtons(m);
      const recall = findButton(m, RECALL_RE);
      if (!recall) {
        const state = buttons.includes('Kết bạn') ? 'not_pending' : buttons.includes('Nhắn tin') ? 'friend' : 'unknown';
        return { recalled: false, state, buttons };
      }
      const before = allModals().length;
      recall.click();
      await confirmRecall(before);
      const after = textsOf(profileModal());
      return {
        recalled: !after.some((b) => RECALL_RE.test(b)),
        state: after.includes('Kết bạn') ? 'not_pending' : 'pending',
        buttons: after,
      };
    } finally {
      await closeAllModals();
    }
  }

  async function addFriendByPhone(params) {
    const opened = await openThreadByPhone(params.phone);
    const matched = opened.matched;
    try {
      if (!opened.stranger) return { sent: false, already: 'friend', matched };
      if (stripButton(RECALL_RE)) return { sent: false, already: 'pending', matched };
      const add = stripButton(STRIP_ADD_RE);
      if (!add) return { sent: false, already: 'none', matched };
      add.click();
      await submitInvitation(params.message, null);
      return { sent: true, matched };
    } finally {
      await closeAllModals();
    }
  }

  async function recallFriendRequestByPhone(params) {
    const opened = await openThreadByPhone(params.phone);
    try {
      if (!opened.stranger) return { recalled: false, state: 'friend' };
      const recall = stripButton(RECALL_RE);
      if (!recall) return { recalled: false, state: stripButton(STRIP_ADD_RE) ? 'not_pending' : 'unknown' };
      const before = allModals().length;
      recall.click();
      await confirmRecall(before);
      return { recalled: !stripButton(RECALL_RE), state: stripButton(STRIP_ADD_RE) ? 'not_pending' : 'pending' };
    } finally {
      await closeAllModals();
    }
  }

  const sentRowActions = () => all(SENT_ROW_ACTIONS).filter((e) => visible(e) && ROW_RECALL_RE.test(text(e)));

  function sentRowName(action) {
    const row = action.closest('.card-wrapper') || action.parentElement;
    const nameEl = row && (row.querySelector('.card-name .name') || row.querySelector('.card-name'));
    const name = nameEl ? cleanName(text(nameEl)) : null;
    if (name) return name;
    return Array.from(text(row).replace(text(action), '').trim()).slice(0, 60).join('');
  }

  // Withdraws every invitation of the list "Lời mời kết bạn", one by one.
  // A cancel left over from an earlier task is dropped when it starts, but
  // not one pressed for this very run (same run id), which may reach the page
  // first; a cancel that arrives while it runs stops it before the next
  // invitation.
  async function recallAllPending(p) {
    const run = runIdOf(p);
    if (run === null || longTask.runId !== run) clearFriendCancel();
    if (friendCancelRequested()) throw new Error('Đã huỷ');
    await closeAllModals();
    if (!(await clickTab('Danh bạ'))) throw new Error('không mở được tab Danh bạ');
    if (!(await clickSubmenu(/lời mời kết bạn/i))) throw new Error('không thấy mục Lời mời kết bạn trong Danh bạ');
    await sleep(800);
    const names = [];
    for (let i = 0; i < 500; i++) {
      if (friendCancelRequested()) throw new Error('Đã huỷ');
      const action = sentRowActions()[0];
      if (!action) break;
      const name = sentRowName(action);
      const before = allModals().length;
      action.click();
      await sleep(600);
      const dialogs = allModals();
      if (dialogs.length > before) {
        const confirm = lastOf(dialogButtons(lastOf(dialogs)).filter((b) => CONFIRM_RE.test(text(b))));
        if (!confirm) throw new Error('không thấy nút xác nhận thu hồi');
        confirm.click();
      }
      await sleep(600);
      for (let k = 0; k < 20 && action.isConnected && visible(action); k++) await sleep(150);
      if (action.isConnected && visible(action)) {
        throw new Error(`Zalo không thu hồi được lời mời của ${name} (đã thu hồi ${names.length})`);
      }
      names.push(name);
      await sleep(400 + Math.floor(Math.random() * 401));
    }
    const emptyAfter = sentRowActions().length === 0;
    await clickTab('Tin nhắn');
    return { recalled: names.length, names, emptyAfter };
  }

  // --------------------------------------------- 8. methods and window.__za

  // Page methods, called through __handle. Later parts of the bridge (export,
  // group members, friend requests, conversation bar) add their entries here.
  const methods = {
    ping: async () => 'pong',
    status: async () => status(),
    contacts: (p) => contacts(p),
    threads: () => threads(),
    inbox: () => inbox(),
    sendMessage: (p) => sendMessage(p),
    exportConversation: (p) => exportConversation(p),
    groupMembers: (p) => groupMembers(p),
    friendIds: async () => (await storedGroupIds(null)).friendIds,
    cancelTask: async (p) => { longTask.cancelled = true; longTask.runId = runIdOf(p); return true; },
    fetchBlob: (p) => fetchBlob(p),
    fillComposer: (p) => fillComposer(p),
    toast: async (p) => showToast(p),
    addFriend: (p) => addFriend(p),
    recallFriendRequest: (p) => recallFriendRequest(p),
    addFriendByPhone: (p) => addFriendByPhone(p),
    recallFriendRequestByPhone: (p) => recallFriendRequestByPhone(p),
    recallAllPending: (p) => recallAllPending(p),
  };

  if (DEBUG) {
    Object.assign(methods, {
      discover: () => discover(),
      dump: (p) => dump(p),
      wsLog: async () => wsRing.slice(),
      netLog: async () => netRing.slice(),
      eval: async (p) => safe((0, eval)(p.code)),
    });
  }

  // A reply of the core's call `id`; a success reply that cannot be
  // delivered is followed by a failure reply with the reason.
  function answer(id, ok, data) {
    settle(invoke('bridge_result', { id, ok, data }), ignore, (err) => {
      if (ok) answer(id, false, errorText(err));
    });
  }

  function __handle(id, method, params) {
    later(() => {
      let result;
      try {
        const fn = hasOwn(methods, method) ? methods[method] : null;
        if (typeof fn !== 'function') throw new Error('unknown method ' + method);
        result = fn(params === null || params === undefined ? {} : params);
      } catch (err) {
        answer(id, false, errorText(err));
        return;
      }
      settle(result, (data) => answer(id, true, data === undefined ? null : data), (err) => answer(id, false, errorText(err)));
    });
  }

  if (DEBUG) installRecorders();

  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'wheel', 'keydown', 'keypress', 'keyup', 'paste', 'drop']) {
    window.addEventListener(type, blockUserInput, { capture: true, passive: false });
  }

  // Neither the page object nor its methods table can be replaced or changed
  // by the page's scripts.
  Object.defineProperty(window, '__za', {
    value: Object.freeze({
      methods: Object.freeze(methods), setBusy, __handle, setQuickReplies, setThreadInfo, refreshThread, toast: showToast,
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
  startBars();

  if (document.readyState === 'complete') emit('ready', status());
  else window.addEventListener('load', () => emit('ready', status()), { once: true });
  setInterval(() => emit('status', status()), 10000);
})();
