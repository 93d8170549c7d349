// Runs in the fixture chat page after the fixture, inside the real program's
// account view. Tells the test server what the page was given and what it
// sent; see chat_server.mjs.
(function () {
  'use strict';
  function report(kind, data) {
    return fetch('/page/report', { method: 'POST', body: JSON.stringify({ kind: kind, data: data }) });
  }
  const za = window.__za;
  report('loaded', { bridge: !!za, href: location.href });
  if (!za) return;

  // Each send is announced first, when the bridge clicks the send button
  // (its methods cannot be wrapped: the page object is frozen); the server
  // may hold it there (crash test), and the click reaches the page only once
  // the server answered.
  const passing = new WeakSet();
  window.addEventListener('click', function (e) {
    const btn = e.target && e.target.closest ? e.target.closest('.chat-box-input-button') : null;
    if (!btn || passing.has(e)) return;
    e.stopImmediatePropagation();
    e.preventDefault();
    const composer = document.querySelector('#richInput');
    report('sending', { text: composer ? composer.innerText : '' }).then(function () {
      const again = new MouseEvent('click', { bubbles: true, cancelable: true });
      passing.add(again);
      btn.dispatchEvent(again);
    }, function () { /* held, then dropped: never sent */ });
  }, true);

  // The image files as the page's paste handler receives them, bytes included.
  document.addEventListener('paste', function (e) {
    const files = e.clipboardData ? Array.from(e.clipboardData.files) : [];
    for (const f of files) {
      const r = new FileReader();
      r.onload = function () {
        const b64 = String(r.result).replace(/^data:[^,]*,/, '');
        report('paste', { name: f.name, type: f.type, size: f.size, b64: b64 });
      };
      r.readAsDataURL(f);
    }
  }, true);

  let seen = 0;
  setInterval(function () {
    while (seen < window.__sent.length) report('sent', window.__sent[seen++]);
  }, 100);
})();
