  // The text a failure reaches the core with: the error's message (the core
  // matches its prefix and substrings), else the thrown value as text.
  function errorText(err) {
    if (err && typeof err === 'object' && err.message !== undefined && err.message !== null) {
      try { return toText(err.message); } catch (_) { return 'error'; }
    }
    try { return toText(err); } catch (_) { return 'error'; }
  }

  const rand = (a, b) => a + Math.floor(Math.random() * (b - a + 1));
  const text = (el) => (el ? (el.textContent || '').replace(/\s+/g, ' ').trim() : '');
  const rendered = (el) => (el ? (el.innerText || el.textContent || '') : '');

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
