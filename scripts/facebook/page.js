  // ------------------------------------------------- page style and toast

  const STYLE_CSS = BUSY_CSS;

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

  // The distinct values of `list` in their first order, read index by index
  // (no iterator of the page's).
  function distinct(list) {
    const seen = new Set();
    const out = [];
    for (let i = 0; i < list.length; i++) {
      if (seen.has(list[i])) continue;
      seen.add(list[i]);
      append(out, list[i]);
    }
    return out;
  }

  function pageInfo(p) {
    const ariaLimit = limitOf(p.ariaLimit, 80);
    const sigilLimit = limitOf(p.sigilLimit, 80);
    return {
      ...status(),
      htmlLength: document.documentElement.outerHTML.length,
      forms: qa('form').slice(0, 20).map((f) => ({
        action: f.getAttribute('action'),
        method: f.getAttribute('method'),
        id: f.id || null,
        sigil: f.getAttribute('data-sigil'),
        inputs: qa('input, textarea, select, button', f).slice(0, 30)
          .map((i) => i.tagName.toLowerCase() + ':' + (i.getAttribute('type') || '') + ':' + (i.getAttribute('name') || i.id || '')),
      })),
      textareas: qa('textarea').length,
      fileInputs: qa('input[type="file"]').length,
      textboxes: qa('[role="textbox"], [contenteditable="true"], [contenteditable="plaintext-only"]').length,
      roleButtons: qa('[role="button"], button').length,
      sigils: distinct(qa('[data-sigil]').map((e) => e.getAttribute('data-sigil'))).slice(0, sigilLimit),
      ariaLabels: distinct(qa('[aria-label]').map(label)).slice(0, ariaLimit),
      links: qa('a').slice(0, 400).filter((a) => text(a))
        .map((a) => ({ href: a.href, text: cut(text(a), 60) })).slice(0, 80),
    };
  }

  function html(p) {
    const selector = p.selector === null || p.selector === undefined ? 'body' : String(p.selector);
    const target = qa(selector)[Number(p.index) || 0];
    if (!target) throw new Error('không thấy ' + selector);
    return cut(target.outerHTML, limitOf(p.max, 20000));
  }

  // ------------------------------------------------------------ navigation

  function navigate(p) {
    const raw = p.url === null || p.url === undefined ? '' : String(p.url);
    if (!raw) throw new Error('url trống');
    const target = isWeb(raw) ? raw : location.origin + (raw.startsWith('/') ? '' : '/') + raw;
    setTimeout(() => { location.href = target; }, 80);
    return true;
  }
