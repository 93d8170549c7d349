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
      append(names, name);
      await sleep(400 + Math.floor(Math.random() * 401));
    }
    const emptyAfter = sentRowActions().length === 0;
    await clickTab('Tin nhắn');
    return { recalled: names.length, names, emptyAfter };
  }
