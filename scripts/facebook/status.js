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

  // ------------------------------------------------------- identity menu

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
    if (activeName) append(out, { name: activeName, active: true, kind: own.kind || 'personal', id: own.id || null });
    for (const e of switchItems(menu)) append(out, { name: cut(switchName(e), 80), active: false, kind: 'unknown', id: null });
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
