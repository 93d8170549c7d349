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
      append(out, { id: id || 'h:' + name, kind: isGroup ? 'group' : 'friend', name, avatar, hidden: true });
    }
    setSearch(q(SEARCH_BOX) || search, '');
    return out;
  }
