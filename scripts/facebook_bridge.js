// Quorvane Facebook bridge: injected into every document of a Facebook
// account view before the page's own scripts. The shell prepends the debug
// flag line and passes `__quorvaneInvoke` (the per-view command channel) to
// this script.
//
// Layout of this file:
//   1. frame helpers (channel, DOM, waiting, cookies)
//   2. interface variant, acting identity and page status
//   3. busy overlay, input blocking and toast
//   4. generic input helpers (click, type, editables) and inspection
//   5. navigation and the identity menu
//   6. groups: joined list, search, group page, join and leave
//   7. posting into a group
//   8. methods table and `window.__za`
// Every element this script builds is made with createElement and filled with
// textContent or attributes: nothing read from the page or the core is ever
// inserted as markup.
(function () {
  'use strict';
  if (window.__za) return;

  // Facebook's desktop site: group addresses handed to the core start here.
  const SITE = 'https://www.facebook.com';
  const FB_DOMAIN = 'facebook.com';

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

  // The text a failure reaches the core with: the error's message (the core
  // matches its prefix and substrings), else the thrown value as text.
  function errorText(err) {
    if (err && typeof err === 'object' && err.message !== undefined && err.message !== null) {
      try { return toText(err.message); } catch (_) { return 'error'; }
    }
    try { return toText(err); } catch (_) { return 'error'; }
  }

  const hasOwnProperty = objectProto.hasOwnProperty;
  const hasOwn = (o, k) => apply(hasOwnProperty, o, [k]);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const rand = (a, b) => a + Math.floor(Math.random() * (b - a + 1));
  const text = (el) => (el ? (el.textContent || '').replace(/\s+/g, ' ').trim() : '');
  const rendered = (el) => (el ? (el.innerText || el.textContent || '') : '');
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
  const bodyText = (max = 3000) => cut(rendered(document.body), max);
  const qa = (sel, root) => Array.from((root || document).querySelectorAll(sel));
  const q = (sel, root) => (root || document).querySelector(sel);
  const visible = (el) => !!el && el.getClientRects().length > 0;
  const label = (el) => (el && el.getAttribute ? el.getAttribute('aria-label') || '' : '');
  const lower = (s) => String(s || '').toLowerCase();
  const lines = (el) => rendered(el).split('\n').map((l) => l.trim()).filter(Boolean);
  const mainRegion = () => q('[role="main"]');
  const dialogs = () => qa('[role="dialog"]').filter(visible);
  const buttons = (root) => qa('[role="button"], button', root).filter(visible);
  const isWeb = (u) => typeof u === 'string' && /^https?:\/\//i.test(u);

  function byLabel(labels, root) {
    return qa('[aria-label]', root).find((e) => labels.includes(label(e)) && visible(e)) || null;
  }

  async function waitFor(fn, ms, step = 250) {
    const start = Date.now();
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() - start > ms) return null;
      await sleep(step);
    }
  }

  function cookie(name) {
    for (const part of String(document.cookie || '').split(';')) {
      const at = part.indexOf('=');
      if (at < 0) continue;
      if (part.slice(0, at).trim() !== name) continue;
      const raw = part.slice(at + 1).trim();
      try { return decodeURIComponent(raw); } catch (_) { return raw; }
    }
    return null;
  }

  function keyDown(key) {
    document.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }));
  }

  // ------------------------------------ 2. variant, identity and page status

  function variant() {
    if (q('#screen-root') || q('[data-mcomponent]')) return 'bloks';
    if (q('[data-sigil]')) return 'mtouch';
    if (q('[role="navigation"], [role="main"], [role="feed"]')) return 'comet';
    return 'unknown';
  }

  const USER_RE = /"CurrentUserInitialData",\[\],(\{[^\n]*?\}),\d+\]/;
  let currentUser = null;

  function readCurrentUser() {
    if (currentUser) return currentUser;
    for (const s of qa('script')) {
      const m = USER_RE.exec(s.textContent || '');
      if (!m) continue;
      let o;
      try { o = JSON.parse(m[1]); } catch (_) { continue; }
      if (!o || typeof o !== 'object' || o.USER_ID === undefined || o.USER_ID === null) continue;
      currentUser = {
        accountId: o.ACCOUNT_ID === undefined || o.ACCOUNT_ID === null ? '' : String(o.ACCOUNT_ID),
        userId: String(o.USER_ID),
        name: o.NAME === undefined || o.NAME === null ? '' : String(o.NAME),
      };
      return currentUser;
    }
    return null;
  }

  function imageOf(el) {
    if (!el) return null;
    const svg = el.querySelector('image');
    if (svg) {
      const href = svg.getAttribute('xlink:href') || svg.getAttribute('href') || svg.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
      if (isWeb(href)) return href;
    }
    const img = el.querySelector('img');
    const src = img ? img.getAttribute('src') : null;
    return isWeb(src) ? src : null;
  }

  const ID_RE = new RegExp('[?&]id=(\\d+)|/user/(\\d+)|' + FB_DOMAIN.replace(/\./g, '\\.') + '/([A-Za-z0-9.]+)/?(?:$|[?#])');

  function idOfAddress(href) {
    const m = ID_RE.exec(String(href || ''));
    if (!m) return null;
    return m[1] || m[2] || m[3] || null;
  }

  function numericId(id, kind) {
    if (id && /^\d+$/.test(id)) return id;
    if (kind === 'personal') return cookie('c_user') || id || null;
    return id || null;
  }

  const IDENTITY_RE = /^(trang cá nhân của|trang của|profile of|page of) /i;
  const PAGE_KIND_RE = /^(trang của|your page|page )/i;
  const ACCOUNT_BUTTON = ['Trang cá nhân của bạn', 'Your profile', 'Trang của bạn', 'Your Page'];
  const accountButton = () => byLabel(ACCOUNT_BUTTON);

  function ownProfile() {
    const cur = readCurrentUser();
    if (cur) {
      const kind = cur.accountId && cur.accountId !== cur.userId ? 'page' : 'personal';
      return {
        name: cur.name || null,
        avatar: imageOf(accountButton()),
        url: location.origin + (kind === 'personal' ? '/me/' : '/profile.php?id=' + cur.userId),
        id: cur.userId,
        kind,
      };
    }
    const rail = qa('[role="navigation"]').find((n) => ['Lối tắt', 'Shortcuts'].includes(label(n)));
    const railLink = rail ? q('a', rail) : null;
    if (railLink && text(railLink)) {
      return {
        name: cut(text(railLink), 80),
        avatar: imageOf(railLink),
        url: railLink.href,
        id: numericId(idOfAddress(railLink.href), 'personal'),
        kind: 'personal',
      };
    }
    const ident = qa('a[href*="/user/"]').find((a) => IDENTITY_RE.test(label(a)));
    if (ident) {
      const l = label(ident);
      const kind = PAGE_KIND_RE.test(l) ? 'page' : 'personal';
      return {
        name: cut(l.replace(IDENTITY_RE, ''), 80),
        avatar: imageOf(ident),
        url: ident.href,
        id: numericId(idOfAddress(ident.href), kind),
        kind,
      };
    }
    const menu = byLabel(['Trang cá nhân của bạn', 'Your profile', 'Trang của bạn']);
    const bloks = byLabel(['Go to profile', 'Đi đến trang cá nhân']);
    const me = qa('a[href]').find((a) => (a.getAttribute('href') || '').startsWith('/me'))
      || qa('a[data-sigil]').find((a) => (a.getAttribute('href') || '').includes('/profile.php?id='))
      || null;
    const meText = text(me);
    const kind = menu && PAGE_KIND_RE.test(label(menu)) ? 'page' : 'personal';
    return {
      name: meText && meText.length < 60 ? meText : null,
      avatar: imageOf(menu) || imageOf(bloks) || imageOf(me),
      url: me ? me.href : null,
      id: me ? numericId(idOfAddress(me.href), kind) : null,
      kind,
    };
  }

  function status() {
    const path = location.pathname;
    const loginPage = !!q('#login_form')
      || qa('form').some((f) => (f.getAttribute('action') || '').includes('/login/'))
      || path.startsWith('/login');
    const checkpoint = ['/checkpoint/', '/confirmemail', '/recover/', '/suspended', '/disabled'].some((p) => path.includes(p));
    const head = lower(bodyText(4000));
    const unsupported = ['không hỗ trợ facebook', 'browser is not supported', "isn't supported"].some((p) => head.includes(p));
    const blocked = ['tạm thời bị chặn', 'temporarily blocked'].some((p) => head.includes(p));
    const loggedIn = !!cookie('c_user') && !loginPage && !checkpoint && !unsupported;
    const me = loggedIn ? ownProfile() : null;
    return {
      host: location.host,
      url: location.href,
      path,
      title: document.title,
      readyState: document.readyState,
      variant: variant(),
      userAgent: navigator.userAgent,
      clientHints: !!navigator.userAgentData,
      loggedIn,
      loginPage,
      checkpoint,
      unsupported,
      blocked,
      fbName: me ? me.name : null,
      fbAvatar: me ? me.avatar : null,
      fbProfileUrl: me ? me.url : null,
      fbProfileId: me ? me.id : null,
      fbProfileKind: me ? me.kind : null,
      zaloName: me ? me.name : null,
      zaloAvatar: me ? me.avatar : null,
    };
  }

  // ----------------------------------- 3. busy overlay, input blocking, toast

  const STYLE_CSS = [
    '#za-busy{position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483600;display:flex;align-items:center;',
    'justify-content:center;background:rgba(255,255,255,.55);backdrop-filter:blur(1.5px);-webkit-backdrop-filter:blur(1.5px);',
    'cursor:progress;font:14px system-ui,"Segoe UI",sans-serif;color:#1c2430}',
    '#za-busy .za-busy-card{display:flex;flex-direction:column;align-items:center;gap:8px;padding:22px 28px;background:#fff;',
    'border-radius:14px;box-shadow:0 8px 30px rgba(0,0,0,.18);max-width:420px;text-align:center}',
    '#za-busy .za-busy-spin{width:34px;height:34px;box-sizing:border-box;border:4px solid #d6e4ff;border-top-color:#1877f2;',
    'border-radius:50%;animation:za-spin .9s linear infinite}',
    '@keyframes za-spin{to{transform:rotate(360deg)}}',
    '#za-busy .za-busy-title{font-weight:bold;font-size:15px}',
    '#za-busy .za-busy-note{color:#0b4fbf}',
    '#za-busy .za-busy-hint{color:#8b95a5;font-size:12px}',
  ].join('');

  function el(tag, cls, content) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  const busy = { note: '', timer: null, overlay: null, noteEl: null, styled: false };
  const overlayShown = () => !!busy.overlay && busy.overlay.isConnected && busy.overlay.style.display !== 'none';

  function installStyle() {
    if (busy.styled) return;
    busy.styled = true;
    try {
      if ('adoptedStyleSheets' in document && typeof CSSStyleSheet === 'function') {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(STYLE_CSS);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
        return;
      }
    } catch (_) { /* fall back to a style element */ }
    const st = document.createElement('style');
    st.textContent = STYLE_CSS;
    (document.head || document.documentElement).appendChild(st);
  }

  function showOverlay() {
    busy.timer = null;
    installStyle();
    if (!busy.overlay) {
      const o = el('div');
      o.id = 'za-busy';
      const card = el('div', 'za-busy-card');
      busy.noteEl = el('div', 'za-busy-note');
      card.append(el('div', 'za-busy-spin'), el('div', 'za-busy-title', 'Quorvane đang thao tác'), busy.noteEl,
        el('div', 'za-busy-hint', 'Đừng bấm vào Facebook cho tới khi xong, tool sẽ tự trả lại.'));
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

  const toastState = { el: null, timer: null };

  function toast(p) {
    const a = p && typeof p === 'object' ? p : {};
    if (!toastState.el) {
      const t = el('div');
      t.id = 'za-toast';
      Object.assign(t.style, {
        position: 'fixed', left: '50%', bottom: '24px', transform: 'translateX(-50%)', zIndex: '2147483647',
        padding: '10px 16px', borderRadius: '8px', font: '13px system-ui,"Segoe UI",sans-serif', color: '#fff',
        boxShadow: '0 4px 16px rgba(0,0,0,.2)', maxWidth: '80%', display: 'none',
      });
      toastState.el = t;
    }
    const t = toastState.el;
    if (!t.isConnected) (document.body || document.documentElement).appendChild(t);
    t.style.background = a.ok === false ? '#b42318' : '#1f7a4d';
    t.textContent = a.text === null || a.text === undefined ? '' : String(a.text);
    t.style.display = 'block';
    if (toastState.timer) clearTimeout(toastState.timer);
    const ms = Number.isFinite(Number(a.ms)) && a.ms !== null && a.ms !== undefined ? Number(a.ms) : 4000;
    toastState.timer = setTimeout(() => { t.style.display = 'none'; toastState.timer = null; }, ms);
    return true;
  }

  // ------------------------------------------- 4. input helpers, inspection

  function pointer(type, x, y) {
    return new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y,
      pointerType: 'touch', pointerId: 1, isPrimary: true, button: 0, buttons: type === 'pointerdown' ? 1 : 0,
    });
  }

  function mouse(type, x, y, pressed) {
    return new MouseEvent(type, {
      bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, buttons: pressed ? 1 : 0,
    });
  }

  async function clickEl(target) {
    try { target.scrollIntoView({ block: 'center', inline: 'center' }); } catch (_) { /* detached */ }
    await sleep(80);
    const r = target.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    target.dispatchEvent(pointer('pointerdown', x, y));
    target.dispatchEvent(mouse('mousedown', x, y, true));
    target.dispatchEvent(pointer('pointerup', x, y));
    target.dispatchEvent(mouse('mouseup', x, y, false));
    target.dispatchEvent(mouse('click', x, y, false));
  }

  function findTarget(p) {
    let list;
    let key;
    if (p.selector) {
      key = String(p.selector);
      list = qa(key);
    } else if (p.label) {
      key = String(p.label);
      list = qa('[aria-label]').filter((e) => label(e) === key);
    } else if (p.text) {
      key = String(p.text);
      list = qa('div[role="button"], button, a, span, div').filter((e) => text(e) === key);
    } else {
      throw new Error('cần selector, label hoặc text');
    }
    const index = Number(p.index) || 0;
    const target = list[index];
    if (!target) throw new Error('không thấy phần tử (' + key + ', có ' + list.length + ')');
    return target;
  }

  async function click(p) {
    const target = findTarget(p);
    await clickEl(target);
    return { tag: target.tagName.toLowerCase(), label: label(target), text: cut(text(target), 80) };
  }

  function setNativeValue(input, value) {
    const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) desc.set.call(input, value);
    else input.value = value;
  }

  async function type(p) {
    const target = findTarget(p);
    const value = p.text === null || p.text === undefined ? '' : String(p.text);
    target.focus();
    await sleep(50);
    if (target.isContentEditable) {
      document.execCommand('insertText', false, value);
    } else if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
      setNativeValue(target, target.value + value);
      target.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value }));
      target.dispatchEvent(new Event('change', { bubbles: true }));
    }
    const now = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ? target.value : rendered(target);
    return { tag: target.tagName.toLowerCase(), value: cut(now, 200) };
  }

  function editables() {
    const sel = 'textarea, input:not([type="hidden"]), [contenteditable="true"], [contenteditable="plaintext-only"], [role="textbox"]';
    return qa(sel).map((e) => ({
      tag: e.tagName.toLowerCase(),
      type: e.getAttribute('type'),
      role: e.getAttribute('role'),
      label: e.getAttribute('aria-label'),
      placeholder: e.getAttribute('placeholder'),
      name: e.getAttribute('name'),
      visible: visible(e),
      mcomponent: e.getAttribute('data-mcomponent'),
    }));
  }

  function limitOf(v, dflt) {
    return v === null || v === undefined || !Number.isFinite(Number(v)) ? dflt : Number(v);
  }

  function pageInfo(p) {
    const out = status();
    const ariaLimit = limitOf(p.ariaLimit, 80);
    const sigilLimit = limitOf(p.sigilLimit, 80);
    out.htmlLength = document.documentElement.outerHTML.length;
    out.forms = qa('form').slice(0, 20).map((f) => ({
      action: f.getAttribute('action'),
      method: f.getAttribute('method'),
      id: f.id || null,
      sigil: f.getAttribute('data-sigil'),
      inputs: qa('input, textarea, select, button', f).slice(0, 30)
        .map((i) => i.tagName.toLowerCase() + ':' + (i.getAttribute('type') || '') + ':' + (i.getAttribute('name') || i.id || '')),
    }));
    out.textareas = qa('textarea').length;
    out.fileInputs = qa('input[type="file"]').length;
    out.textboxes = qa('[role="textbox"], [contenteditable="true"], [contenteditable="plaintext-only"]').length;
    out.roleButtons = qa('[role="button"], button').length;
    out.sigils = [...new Set(qa('[data-sigil]').map((e) => e.getAttribute('data-sigil')))].slice(0, sigilLimit);
    out.ariaLabels = [...new Set(qa('[aria-label]').map(label))].slice(0, ariaLimit);
    out.links = qa('a').slice(0, 400).filter((a) => text(a))
      .map((a) => ({ href: a.href, text: cut(text(a), 60) })).slice(0, 80);
    return out;
  }

  function html(p) {
    const selector = p.selector === null || p.selector === undefined ? 'body' : String(p.selector);
    const target = qa(selector)[Number(p.index) || 0];
    if (!target) throw new Error('không thấy ' + selector);
    return cut(target.outerHTML, limitOf(p.max, 20000));
  }

  // -------------------------------------------- 5. navigation, identity menu

  function navigate(p) {
    const raw = p.url === null || p.url === undefined ? '' : String(p.url);
    if (!raw) throw new Error('url trống');
    const target = isWeb(raw) ? raw : location.origin + (raw.startsWith('/') ? '' : '/') + raw;
    setTimeout(() => { location.href = target; }, 80);
    return true;
  }

  const SWITCH_RE = /^(chuyển sang|switch to) /i;
  const switchName = (e) => label(e).replace(SWITCH_RE, '').trim();
  const switchItems = (menu) => qa('[aria-label]', menu).filter((e) => SWITCH_RE.test(label(e)));
  const hasLogout = (m) => (m.textContent || '').includes('Đăng xuất');

  function findMenu() {
    return qa('[role="dialog"], [role="menu"]')
      .find((m) => (visible(m) && switchItems(m).length > 0) || hasLogout(m)) || null;
  }

  async function openMenu() {
    const btn = accountButton();
    if (!btn) throw new Error('không thấy nút menu tài khoản (ảnh đại diện góc phải)');
    await clickEl(btn);
    const menu = await waitFor(findMenu, 6000);
    if (!menu) throw new Error('menu tài khoản không mở');
    return { btn, menu };
  }

  function readMenu(menu) {
    const own = ownProfile();
    const out = [];
    const meLink = qa('a[href]', menu).find((a) => (a.getAttribute('href') || '').includes('/me'));
    const activeName = meLink && text(meLink) ? cut(text(meLink), 80) : own.name;
    if (activeName) out.push({ name: activeName, active: true, kind: own.kind || 'personal', id: own.id || null });
    for (const e of switchItems(menu)) out.push({ name: cut(switchName(e), 80), active: false, kind: 'unknown', id: null });
    return out;
  }

  async function closeMenu({ btn, menu }) {
    keyDown('Escape');
    await sleep(50);
    if (menu.isConnected && visible(menu) && hasLogout(menu)) await clickEl(btn);
  }

  async function listProfiles() {
    const opened = await openMenu();
    const list = readMenu(opened.menu);
    await closeMenu(opened);
    await sleep(300);
    return list;
  }

  async function switchProfile(p) {
    const name = p.name === null || p.name === undefined ? '' : String(p.name);
    if (!name) throw new Error('thiếu tên hồ sơ');
    const opened = await openMenu();
    const item = switchItems(opened.menu).find((e) => switchName(e) === name);
    if (!item) {
      const names = readMenu(opened.menu).map((x) => x.name);
      await closeMenu(opened);
      if (names.includes(name)) return { already: true, name };
      throw new Error('không thấy hồ sơ "' + name + '" trong menu (có: ' + names.join(', ') + ')');
    }
    setTimeout(() => { clickEl(item); }, 80);
    return { switching: true, name };
  }

  // ---------------------------------------- 6. groups: lists, page, join, leave

  const NOT_GROUPS = ['joins', 'feed', 'discover', 'create', 'search'];

  function groupKey(href) {
    const m = /\/groups\/([^/?#]+)/.exec(String(href || ''));
    if (!m || NOT_GROUPS.includes(m[1])) return null;
    return m[1];
  }

  const groupAddress = (key) => SITE + '/groups/' + key + '/';
  const groupLinks = (root) => qa('a[href]', root).filter((a) => groupKey(a.href));

  function memberCount(s) {
    const m = /(\d[\d.,]*(?:\s*(?:triệu|nghìn|ngàn|tr|k|m)(?![a-zà-ỹ]))?)\s*(?:thành viên|members|member)/i.exec(String(s || ''));
    return m ? m[1].trim() : null;
  }

  function searchPrivacy(s) {
    const l = lower(s);
    if (l.includes('riêng tư') || l.includes('private')) return 'private';
    if (l.includes('công khai') || l.includes('public')) return 'public';
    return 'unknown';
  }

  function pagePrivacy(s) {
    const l = lower(s);
    if (l.includes('nhóm riêng tư') || l.includes('private group')) return 'private';
    if (l.includes('nhóm công khai') || l.includes('public group')) return 'public';
    return 'unknown';
  }

  const JOIN_LABEL_RE = /^(tham gia nhóm|join group)/i;
  const isJoinRequest = (b) => {
    const s = lower(text(b) + ' ' + label(b));
    return ['đã gửi yêu cầu', 'huỷ yêu cầu', 'hủy yêu cầu', 'cancel request', 'requested'].some((w) => s.includes(w));
  };
  const isJoinOnPage = (b) => JOIN_LABEL_RE.test(label(b)) || ['tham gia nhóm', 'join group'].includes(lower(text(b)));
  const isJoinInResult = (b) => JOIN_LABEL_RE.test(label(b)) || ['tham gia', 'join'].includes(lower(text(b)));
  const isJoined = (b) => ['đã tham gia', 'joined'].includes(lower(text(b)));

  const TRIGGER_WORDS = ['viết gì đi', 'đang nghĩ gì', 'write something', "what's on your mind", 'tạo bài viết công khai', 'create a public post'];
  const isTrigger = (b) => {
    const s = lower(text(b) + '\n' + label(b));
    return TRIGGER_WORDS.some((w) => s.includes(w));
  };
  const composerTrigger = (root) => buttons(root || mainRegion() || document.body).find(isTrigger) || null;

  async function myGroups() {
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const items = () => qa('[role="list"] [role="listitem"]', main).filter((li) => q('a[href*="/groups/"]', li));
    if (!(await waitFor(() => items().length > 0, 15000))) {
      throw new Error('không thấy danh sách nhóm trên trang (' + location.pathname + ')');
    }
    let total = 0;
    for (const h of qa('h1, h2, h3', main)) {
      const m = /\((\d[\d.,]*)\)$/.exec(text(h));
      if (m) { total = Number(m[1].replace(/[.,]/g, '')); break; }
    }
    const count = () => new Set(items().map((li) => groupKey((groupLinks(li)[0] || {}).href)).filter(Boolean)).size;
    for (let i = 0, quiet = 0; i < 80 && quiet < 3; i++) {
      if (total && count() >= total) break;
      const before = count();
      window.scrollTo(0, document.documentElement.scrollHeight);
      const grew = await waitFor(() => count() > before, 6000, 300);
      quiet = grew ? 0 : quiet + 1;
      await sleep(rand(300, 700));
    }
    window.scrollTo(0, 0);
    const seen = new Set();
    const out = [];
    for (const li of items()) {
      const link = q('a[href*="/groups/"]', li);
      const key = groupKey(link.href);
      if (!key || seen.has(key)) continue;
      seen.add(key);
      const ls = lines(li);
      out.push({ fbId: key, url: groupAddress(key), name: ls[0] || key, note: ls.length > 1 ? ls.slice(1, 3).join(' ') : null, total });
    }
    return out;
  }

  function readResult(art) {
    const links = groupLinks(art);
    if (!links.length) return null;
    const link = links.find((a) => text(a)) || links[0];
    const key = groupKey(link.href);
    const ls = lines(art);
    const name = cut((text(link) || ls[0] || label(link) || key).replace(/^(ảnh đại diện của|profile picture of)\s*/i, ''), 200);
    const meta = ls.find((l) => /công khai|riêng tư|public|private/i.test(l)) || '';
    const btns = qa('[role="button"], button', art);
    const pending = btns.some(isJoinRequest);
    const joinBtn = btns.some(isJoinInResult);
    return {
      fbId: key,
      url: groupAddress(key),
      name,
      privacy: searchPrivacy(meta),
      members: memberCount(meta),
      joined: !joinBtn && !pending,
      pending,
      meta,
    };
  }

  async function searchGroups(p) {
    const limit = limitOf(p.limit, 60);
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const results = () => qa('[role="article"]', main).filter((a) => q('a[href*="/groups/"]', a));
    if (!(await waitFor(() => results().length > 0, 20000))) {
      const head = lower(bodyText(6000));
      if (head.includes('không tìm thấy kết quả') || head.includes('no results')) return [];
      throw new Error('không thấy kết quả tìm nhóm trên trang (' + location.pathname + ')');
    }
    for (let i = 0, quiet = 0; i < 80 && quiet < 4 && results().length < limit; i++) {
      const before = results().length;
      const bottom = () => Math.max(0, document.documentElement.scrollHeight - window.innerHeight);
      window.scrollTo(0, Math.max(0, bottom() - 900));
      await sleep(rand(150, 350));
      window.scrollTo(0, bottom());
      const grew = await waitFor(() => results().length > before, 12000, 300);
      quiet = grew ? 0 : quiet + 1;
      await sleep(rand(300, 700));
    }
    window.scrollTo(0, 0);
    const seen = new Set();
    const out = [];
    for (const art of results()) {
      if (out.length >= limit) break;
      const r = readResult(art);
      if (!r || seen.has(r.fbId)) continue;
      seen.add(r.fbId);
      out.push(r);
    }
    return out;
  }

  function groupState() {
    const main = mainRegion() || document.body;
    const header = cut(rendered(main), 3000);
    const low = lower(header);
    const privacy = pagePrivacy(header);
    const btns = buttons(main);
    const pending = btns.some(isJoinRequest);
    const joinBtn = btns.some(isJoinOnPage);
    const joinedBtn = btns.some(isJoined);
    const canPost = !!composerTrigger(main);
    return {
      url: location.href,
      privacy,
      members: memberCount(header),
      joined: !joinBtn && !pending && (joinedBtn || canPost || privacy !== 'unknown'),
      pending,
      canPost,
      unavailable: ['nội dung này hiện không hiển thị', "content isn't available", "this content isn't available"].some((w) => low.includes(w)),
    };
  }

  const isClose = (e) => /^(Đóng|Close)/.test(label(e));

  async function joinGroup() {
    const main = mainRegion() || document.body;
    const btn = buttons(main).find(isJoinOnPage);
    if (!btn) return groupState().joined ? 'joined' : 'failed';
    await clickEl(btn);
    await sleep(rand(2500, 4000));
    const dlg = dialogs()[0];
    if (dlg && /câu hỏi|question|quy tắc|rules/i.test(rendered(dlg))) {
      const close = qa('[aria-label]', dlg).find((e) => visible(e) && isClose(e));
      if (close) await clickEl(close);
      await sleep(500);
      return 'questions';
    }
    const st = groupState();
    if (st.pending) return 'pending';
    return st.joined ? 'joined' : 'failed';
  }

  async function closeTopDialog() {
    const all = dialogs();
    const top = all[all.length - 1];
    const btn = top ? qa('[role="button"], button, [aria-label]', top)
      .find((b) => visible(b) && (['huỷ', 'hủy', 'cancel'].includes(lower(text(b))) || isClose(b))) : null;
    if (btn) await clickEl(btn);
    else keyDown('Escape');
    await sleep(300);
  }

  const joinedButton = () => buttons().find(isJoined) || null;
  const joinButton = () => buttons().find(isJoinOnPage) || null;
  const LEAVE_CONFIRM = ['rời khỏi nhóm', 'rời nhóm', 'leave group', 'leave'];
  const confirmButton = (d) => buttons(d).find((b) => LEAVE_CONFIRM.includes(lower(text(b)))) || null;

  function leaveItem() {
    const items = qa('[role="menuitem"]').concat(qa('[role="button"], [role="option"], a, span, div'));
    return items.find((e) => visible(e) && ['rời nhóm', 'leave group'].includes(lower(text(e)))) || null;
  }

  async function leaveGroup(p) {
    const joined = joinedButton();
    if (!joined) {
      if (joinButton()) return { left: true, already: true };
      throw new Error('không thấy nút "Đã tham gia" trên trang nhóm');
    }
    await clickEl(joined);
    const item = await waitFor(leaveItem, 6000);
    if (!item) {
      keyDown('Escape');
      throw new Error('menu của nút Đã tham gia không có mục Rời nhóm');
    }
    if (p.dryRun) {
      keyDown('Escape');
      await sleep(300);
      return { dryRun: true, menuHasLeave: true };
    }
    await clickEl(item);
    const dlg = await waitFor(() => dialogs()
      .find((d) => /rời nhóm|rời khỏi nhóm|leave group/i.test(rendered(d)) && confirmButton(d)), 8000);
    if (!dlg) {
      await closeTopDialog();
      throw new Error('không thấy hộp xác nhận "Rời nhóm?"');
    }
    const confirm = confirmButton(dlg);
    const confirmText = text(confirm);
    await clickEl(confirm);
    const done = await waitFor(() => !dialogs().length && !joinedButton() && joinButton(), 20000, 500);
    if (!done) {
      await closeTopDialog();
      throw new Error('đã bấm "' + confirmText + '" nhưng trang vẫn hiện Đã tham gia sau 20s');
    }
    return { left: true };
  }

  // ----------------------------------------------------- 7. posting

  const EDITOR = '[role="textbox"][contenteditable]:not([contenteditable="false"])';
  const composerDialog = () => dialogs().find((d) => q(EDITOR, d)) || null;
  // The letters and digits of a text, runs of anything else as one space: a
  // phone number or a price the editor cut short shows, while emoji the
  // editor turns into images do not count (a keycap's digit goes with it).
  const lettersAndDigits = (s) => String(s || '').replace(/[0-9#*]\uFE0F?\u20E3/gu, ' ')
    .replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
  const PENDING_RE = /chờ (quản trị viên )?(phê )?duyệt|đang chờ xét duyệt|pending approval|will be reviewed|được xem xét/i;
  const DISCARD = ['Bỏ', 'Discard', 'Bỏ bài viết', 'Delete'];

  async function closeComposer() {
    const dlg = composerDialog();
    if (!dlg) return false;
    const close = qa('[aria-label]', dlg).find((e) => visible(e) && isClose(e));
    if (close) {
      await clickEl(close);
      await sleep(800);
    }
    const confirm = dialogs().find((d) => d !== composerDialog() && /bỏ|discard|xoá|delete/i.test(rendered(d)));
    if (confirm) {
      const discard = qa('[role="button"], button, [aria-label]', confirm)
        .find((b) => visible(b) && (DISCARD.includes(text(b)) || DISCARD.includes(label(b))));
      if (discard) await clickEl(discard);
    }
    await waitFor(() => !composerDialog(), 5000);
    return !composerDialog();
  }

  function clusters(line) {
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
      return Array.from(new Intl.Segmenter('vi', { granularity: 'grapheme' }).segment(line), (s) => s.segment);
    }
    return Array.from(line);
  }

  async function lineBreak() {
    if (!document.execCommand('insertParagraph')) document.execCommand('insertText', false, '\n');
  }

  function clearEditor(editor) {
    editor.focus();
    document.execCommand('selectAll');
    document.execCommand('delete');
  }

  // Types the text as user edits and checks what the editor holds, letters
  // and digits only; {ok, got, want} as their counts.
  async function typeInto(getEditor, value) {
    const textLines = value.replace(/\r\n?/g, '\n').split('\n');
    const want = lettersAndDigits(textLines.join('\n'));
    getEditor().focus();
    for (let i = 0; i < textLines.length; i++) {
      if (i > 0) {
        await lineBreak();
        await sleep(rand(40, 100));
      }
      const parts = clusters(textLines[i]);
      for (let at = 0; at < parts.length;) {
        const n = rand(20, 60);
        document.execCommand('insertText', false, parts.slice(at, at + n).join(''));
        at += n;
        await sleep(rand(40, 120));
      }
    }
    await sleep(400);
    let got = lettersAndDigits(rendered(getEditor()));
    if (got !== want) {
      clearEditor(getEditor());
      await sleep(150);
      if (lettersAndDigits(rendered(getEditor()))) {
        const editor = getEditor();
        const range = document.createRange();
        range.selectNodeContents(editor);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        document.execCommand('delete');
        await sleep(150);
      }
      getEditor().focus();
      for (let i = 0; i < textLines.length; i++) {
        if (i > 0) await lineBreak();
        if (textLines[i]) document.execCommand('insertText', false, textLines[i]);
        await sleep(60);
      }
      got = lettersAndDigits(rendered(getEditor()));
    }
    return { ok: got === want, got: got.length, want: want.length };
  }

  function previews(dlg) {
    if (!dlg) return 0;
    const imgs = qa('img', dlg).filter((i) => /^(blob:|data:)/.test(i.getAttribute('src') || ''));
    const vids = qa('video', dlg).filter((v) => (v.getAttribute('src') || '').startsWith('blob:'));
    return imgs.length + vids.length;
  }

  function fileOf(img) {
    const bin = atob(String(img.b64 || ''));
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new File([bytes], img.name ? String(img.name) : 'photo.png', { type: img.mime ? String(img.mime) : 'image/png' });
  }

  async function attachImages(getDialog, images) {
    const findInput = () => q('input[type="file"]', getDialog());
    let input = findInput();
    if (!input) {
      const photo = byLabel(['Ảnh/video', 'Photo/video', 'Ảnh/Video'], getDialog());
      if (photo) {
        await clickEl(photo);
        input = await waitFor(findInput, 8000);
      }
    }
    if (!input) throw new Error('không thấy ô chọn ảnh trong hộp soạn bài');
    const dt = new DataTransfer();
    for (const img of images) dt.items.add(fileOf(img));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    const enough = await waitFor(() => previews(getDialog()) >= images.length, 30000, 500);
    if (!enough) {
      throw new Error('Facebook chưa hiện đủ ảnh xem trước sau 30s (' + previews(getDialog()) + '/' + images.length + ')');
    }
    await sleep(800);
    return previews(getDialog());
  }

  const postButton = (dlg) => qa('[aria-label]', dlg).find((e) => visible(e) && ['Đăng', 'Post'].includes(label(e))) || null;
  const noTrailingSlash = (s) => String(s || '').replace(/\/+$/, '');
  const noQuery = (s) => String(s || '').split('?')[0];

  function snippet() {
    const from = dialogs()[0] || mainRegion() || document.body;
    return cut(rendered(from).replace(/\s+/g, ' ').trim(), 240);
  }

  async function postSteps(p, ctx) {
    const v = variant();
    if (v !== 'comet') throw new Error('Facebook đang trả giao diện ' + v + ', bridge chỉ làm được trên bản máy tính (Comet)');
    const value = p.text === null || p.text === undefined ? '' : String(p.text);
    const images = Array.isArray(p.images) ? p.images : [];
    if (!value.trim() && !images.length) throw new Error('bài trống');

    ctx.step = 'tìm ô soạn bài trên trang nhóm';
    const main = (await waitFor(mainRegion, 15000)) || document.body;
    const trigger = await waitFor(() => composerTrigger(main), 15000);
    if (!trigger) {
      const st = groupState();
      if (st.unavailable) throw new Error('SKIP: nhóm không tồn tại hoặc không xem được');
      if (st.pending) throw new Error('SKIP: đã gửi yêu cầu tham gia, chờ quản trị viên duyệt');
      if (!st.joined) throw new Error('SKIP: chưa tham gia nhóm' + (st.privacy === 'private' ? ' riêng tư' : ''));
      throw new Error('SKIP: nhóm không cho bạn đăng bài (không có ô soạn bài)');
    }

    ctx.step = 'mở hộp soạn bài';
    await clickEl(trigger);
    let dlg = await waitFor(composerDialog, 12000);
    if (!dlg) throw new Error(dialogs().length ? 'hộp soạn bài mở nhưng không có ô gõ chữ' : 'hộp soạn bài không mở');
    const getDialog = () => composerDialog() || dlg;

    const profileName = p.profileName === null || p.profileName === undefined ? '' : String(p.profileName);
    if (profileName) {
      const head = cut(text(dlg), 300);
      if (!head.includes(profileName)) {
        await closeComposer();
        throw new Error('hộp soạn bài không đăng dưới tên "' + profileName + '" (đầu hộp: "' + cut(head, 120)
          + '"); chuyển hồ sơ trong tab Facebook rồi thử lại');
      }
    }

    await sleep(rand(400, 800));
    const editor = () => q(EDITOR, getDialog());
    let typedChars = lettersAndDigits(rendered(editor())).length;
    if (value.trim()) {
      ctx.step = 'gõ nội dung';
      const typed = await typeInto(editor, value);
      if (!typed.ok) {
        await closeComposer();
        throw new Error('nội dung điền vào ô soạn bị thiếu (' + typed.got + '/' + typed.want + ' ký tự), đã đóng hộp soạn, không đăng');
      }
      typedChars = typed.got;
    }

    let attached = 0;
    if (images.length) {
      ctx.step = 'đính kèm ' + images.length + ' ảnh';
      attached = await attachImages(getDialog, images);
    }

    ctx.step = 'chờ nút Đăng sáng';
    const ready = await waitFor(() => {
      const b = postButton(getDialog());
      return b && b.getAttribute('aria-disabled') !== 'true' ? b : null;
    }, 20000);
    if (!ready) {
      const exists = !!postButton(getDialog());
      await closeComposer();
      throw new Error(exists ? 'nút Đăng vẫn bị mờ sau 20s' : 'không thấy nút Đăng trong hộp soạn bài');
    }

    if (p.dryRun) {
      ctx.step = 'đóng hộp soạn (thử khô)';
      const closed = await closeComposer();
      return { dryRun: true, typedChars, attached, closed };
    }

    ctx.step = 'bấm Đăng, chờ hộp soạn đóng';
    await sleep(rand(500, 1200));
    await clickEl(ready);
    if (!(await waitFor(() => !composerDialog(), 120000, 500))) {
      throw new Error('hộp soạn bài không đóng sau khi bấm Đăng (2 phút)');
    }

    ctx.step = 'tìm bài vừa đăng';
    await sleep(2500);
    const pending = PENDING_RE.test(bodyText(6000));
    const profileUrl = p.profileUrl === null || p.profileUrl === undefined ? '' : String(p.profileUrl);
    const own = noTrailingSlash(profileUrl || ownProfile().url);
    let postUrl = null;
    for (const art of qa('[role="article"]', mainRegion() || document.body).slice(0, 5)) {
      const links = qa('a[href]', art);
      if (!links.some((a) => noTrailingSlash(noQuery(a.href)) === own)) continue;
      const post = links.find((a) => a.href.includes('/posts/') || a.href.includes('/permalink/'));
      if (!post) continue;
      postUrl = noQuery(post.href);
      break;
    }
    return { posted: true, pending, postUrl, typedChars, attached };
  }

  async function createPost(p) {
    const ctx = { step: 'chuẩn bị' };
    try {
      return await postSteps(p, ctx);
    } catch (err) {
      const msg = errorText(err);
      if (msg.startsWith('SKIP:')) throw new Error(msg);
      throw new Error(msg + '\n• bước: ' + ctx.step + '\n• trang: ' + location.href + '\n• Facebook hiện: "' + snippet() + '"');
    }
  }

  // --------------------------------------------- 8. methods and window.__za

  const methods = {
    status: async () => status(),
    pageInfo: async (p) => pageInfo(p),
    html: async (p) => html(p),
    navigate: async (p) => navigate(p),
    listProfiles: () => listProfiles(),
    switchProfile: (p) => switchProfile(p),
    toast: async (p) => toast(p),
    click: (p) => click(p),
    type: (p) => type(p),
    editables: async () => editables(),
    ping: async () => 'pong',
    cancelTask: async () => true,
    myGroups: () => myGroups(),
    searchGroups: (p) => searchGroups(p),
    groupState: async () => groupState(),
    joinGroup: () => joinGroup(),
    leaveGroup: (p) => leaveGroup(p),
    createPost: (p) => createPost(p),
    closeComposer: () => closeComposer(),
  };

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

  for (const t of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'wheel', 'keydown', 'keypress', 'keyup', 'paste', 'drop']) {
    window.addEventListener(t, blockUserInput, { capture: true, passive: false });
  }

  const noop = () => {};
  // Neither the page object nor its methods table can be replaced or changed
  // by the page's scripts.
  Object.defineProperty(window, '__za', {
    value: Object.freeze({
      methods: Object.freeze(methods), __handle, setBusy, toast, setQuickReplies: noop, setThreadInfo: noop, refreshThread: noop,
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });

  if (document.readyState === 'complete') emit('ready', status());
  else window.addEventListener('load', () => emit('ready', status()), { once: true });
  setInterval(() => emit('status', status()), 10000);
})();
