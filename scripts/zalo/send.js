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
    if (!ev.clipboardData) Object.defineProperty(ev, 'clipboardData', { __proto__: null, value: dt });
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
    for (const img of imgs) append(files, await toZaloFile(img));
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
      // The pictures are out: whatever stops the text now must say so, or a
      // retry would send them a second time.
      let second;
      try {
        await waitComposerReady();
        target = await typeText(body);
        second = await submitAndWait(target, 0);
      } catch (err) {
        const why = err && typeof err.message === 'string' ? err.message : errorText(err);
        throw new Error(`đã gửi ảnh nhưng không gửi được phần chữ: ${why}`);
      }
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
