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
          append(out, { id, name: '', kind, unread, lastMsgMs: unreadAt, text: '', sender: null, system: false, hidden: true });
        }
        continue;
      }
      const from = String(m.fromUid);
      const mine = from === '0' || (own !== undefined && own !== null && from === String(own));
      const body = typeof m.message === 'string' ? m.message : Number(m.msgType) === 2 ? '[Hình ảnh]' : '[File]';
      const sentAt = toInt(m.sendDttm !== undefined && m.sendDttm !== null ? m.sendDttm : m.serverTime);
      const lastMsgMs = Math.max(sentAt, unreadAt);
      append(out, { id, name: '', kind, unread, lastMsgMs, text: body, sender: mine ? 'Bạn' : m.dName || null, system: false, hidden: true });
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
      append(out, {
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
      const hidden = hiddenInbox(seen);
      for (let i = 0; i < hidden.length; i++) append(out, hidden[i]);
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
