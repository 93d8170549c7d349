// Quorvane Zalo bridge: injected into every document of a Zalo account view
// before the page's own scripts. The shell prepends the debug flag line and
// passes `__quorvaneInvoke` (the per-view command channel) to this script.
//
// Assembled at build time from the modules named in scripts/zalo_bridge.list,
// in that order, inside the one function scope this part opens:
//   common/frame.js    channel, built-ins taken at injection, events
//   zalo/dom.js        error text, DOM, names, React properties, lists, storage
//   common/helpers.js  waiting, text cuts, own properties, element building
//   zalo/status.js     page status and hidden chats
//   common/overlay.js  busy overlay and input blocking
//   zalo/send.js       conversation helpers, opening a conversation, sending
//   zalo/export.js     conversation export and group members
//   zalo/lists.js      inbox, contacts and conversation list
//   zalo/debug.js      debug surface
//   zalo/bar.js        quick replies and conversation bar (page style too)
//   zalo/friends.js    friend requests
//   zalo/methods.js    methods table
//   common/calls.js    answering the core's calls
//   zalo/start.js      `window.__za` and the first events
// Every element this script builds is made with createElement and filled with
// textContent or attributes: nothing read from the page, a contact or the core
// is ever inserted as markup.
(function () {
  'use strict';
  if (window.__za) return;

  const DEBUG = !!window.__ZA_DEBUG;
  const CHAT_HOST = 'chat.zalo.me';

  // The page the overlay names and its colours.
  const PAGE_NAME = 'Zalo';
  const OVERLAY_FONT = '"Segoe UI",system-ui,sans-serif';
  const OVERLAY_ACCENT = '#0068ff';
