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

  // The bridge counts a page as logged in only on Zalo's own host; this page
  // is served from the loopback address, so its status answer is given the
  // bridge's own markup rule for the logged-in chat page.
  const status = za.methods.status;
  za.methods.status = async function () {
    const s = await status();
    s.loggedIn = !!document.querySelector('#richInput, #conversationList, #main-tab, #contact-search-input');
    return s;
  };

  // Each send is announced first; the server may hold it there (crash test).
  const sendMessage = za.methods.sendMessage;
  za.methods.sendMessage = async function (p) {
    await report('sending', { query: p.query, targetId: p.targetId, text: p.text, images: (p.images || []).length });
    return sendMessage(p);
  };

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
