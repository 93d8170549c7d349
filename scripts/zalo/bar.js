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

  // The page style: the busy overlay's rules and the bars'.
  const STYLE_CSS = BUSY_CSS + barCss();

  function installStyle() {
    if (document.getElementById('za-style')) return;
    const st = document.createElement('style');
    st.id = 'za-style';
    st.textContent = STYLE_CSS;
    (document.head || document.documentElement).appendChild(st);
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
      installStyle();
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
    installStyle();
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
      put(target, 'note', ta.value);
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
      put(info, 'note', ta.value); // what the user sees in the editor stays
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
