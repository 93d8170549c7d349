  // ------------------------------------------ busy overlay and input blocking
  // While the core acts on the page it lays this overlay over it (after a
  // short delay, so quick calls do not flash it), and the user's own clicks
  // and keys are held back. The site part provides `installStyle`, which puts
  // BUSY_CSS (with the site's own rules) into the page.

  const BUSY_CSS = [
    '#za-busy{position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483600;display:flex;align-items:center;',
    'justify-content:center;background:rgba(255,255,255,.55);backdrop-filter:blur(1.5px);-webkit-backdrop-filter:blur(1.5px);',
    `cursor:progress;font:14px ${OVERLAY_FONT};color:#1c2430}`,
    '#za-busy .za-busy-card{display:flex;flex-direction:column;align-items:center;gap:8px;padding:22px 28px;background:#fff;',
    'border-radius:14px;box-shadow:0 8px 30px rgba(0,0,0,.18);max-width:420px;text-align:center}',
    `#za-busy .za-busy-spin{width:34px;height:34px;box-sizing:border-box;border:4px solid #d6e4ff;border-top-color:${OVERLAY_ACCENT};`,
    'border-radius:50%;animation:za-spin .9s linear infinite}',
    '@keyframes za-spin{to{transform:rotate(360deg)}}',
    '#za-busy .za-busy-title{font-weight:bold;font-size:15px}',
    '#za-busy .za-busy-note{color:#0b4fbf}',
    '#za-busy .za-busy-hint{color:#8b95a5;font-size:12px}',
  ].join('');

  const busy = { note: '', timer: null, overlay: null, noteEl: null, styled: false };
  const overlayShown = () => !!busy.overlay && busy.overlay.isConnected && busy.overlay.style.display !== 'none';

  function showOverlay() {
    busy.timer = null;
    installStyle();
    if (!busy.overlay) {
      const o = el('div');
      o.id = 'za-busy';
      const card = el('div', 'za-busy-card');
      busy.noteEl = el('div', 'za-busy-note');
      card.append(el('div', 'za-busy-spin'), el('div', 'za-busy-title', 'Quorvane đang thao tác'), busy.noteEl,
        el('div', 'za-busy-hint', `Đừng bấm vào ${PAGE_NAME} cho tới khi xong, tool sẽ tự trả lại.`));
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
