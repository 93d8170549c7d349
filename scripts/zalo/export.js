  // ------------------------- 5b. conversation export and group members
  // Reads a whole conversation (scrolling its history in) and a group's
  // member list (scrolling the member panel, opening each profile card when
  // ids are asked for); photos are read back one at a time by fetchBlob.

  // One per document: set by cancelTask, cleared when the conversation
  // export or the member read starts, read by both (the export also by its
  // photo read-back) and by the bulk recall of pending requests. `runId` is
  // the recall-all run a cancel was pressed for (null: none named).
  const longTask = { cancelled: false, runId: null };
  // Ends a long method where it stands once the core has asked it to stop:
  // the core has let go of the page by then, and another automation may be
  // driving it.
  function stopIfCancelled() {
    if (longTask.cancelled) throw new Error('Đã huỷ');
  }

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
        if (e && typeof e.message === 'object' && e.message !== null) append(photos, photoOf(e.message, i));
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
      append(messages, {
        msgId, cliMsgId: textOr(rec.cliMsgId, null), ts: messageTime(rec), fromUid, sender, me,
        kind: body.kind, text: body.text, images: body.images, extra: body.extra,
      });
    }
    return messages;
  }

  // Scrolls the history in until `limit` rows show or two passes bring none.
  // A stop asked for meanwhile ends it before its next scroll.
  async function loadHistory(limit) {
    const list = document.querySelector(MESSAGE_LIST);
    if (!list) throw new Error('không thấy khung tin nhắn (#messageViewScroll)');
    const scroller = list.parentElement || list;
    let count = chatRows(list).length;
    let stale = 0;
    for (let pass = 0; pass < 400 && count < limit; pass++) {
      stopIfCancelled();
      scroller.scrollTop = 0;
      scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -400, bubbles: true, cancelable: true }));
      let grew = false;
      for (let i = 0; i < 16 && !grew; i++) {
        await sleep(250);
        stopIfCancelled();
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
    longTask.cancelled = false;
    const limit = limitOf(p.maxMessages, 2000);
    const opened = await openThread(p.query, p.targetId, p.hidden, p.hiddenPin);
    stopIfCancelled();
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
        stopIfCancelled();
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
      stopIfCancelled();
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
        append(members, { uid, name: m.name, avatar: m.avatar, role: m.role, me: m.me, isFriend: m.isFriend });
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
