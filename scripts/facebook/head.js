// Quorvane Facebook bridge: injected into every document of a Facebook
// account view before the page's own scripts. The shell prepends the debug
// flag line and passes `__quorvaneInvoke` (the per-view command channel) to
// this script.
//
// Assembled at build time from the modules named in
// scripts/facebook_bridge.list, in that order, inside the one function scope
// this part opens:
//   common/frame.js      channel, built-ins taken at injection, events
//   facebook/dom.js      error text, DOM, waiting, cookies
//   common/helpers.js    waiting, text cuts, own properties, element building
//   facebook/status.js   interface variant, acting identity, page status,
//                        the identity menu
//   common/overlay.js    busy overlay and input blocking
//   facebook/page.js     page style, toast, input helpers, inspection,
//                        navigation
//   facebook/groups.js   joined list, search, group page, join and leave
//   facebook/posts.js    posting into a group
//   facebook/methods.js  methods table
//   common/calls.js      answering the core's calls
//   facebook/start.js    `window.__za` and the first events
// Every element this script builds is made with createElement and filled with
// textContent or attributes: nothing read from the page or the core is ever
// inserted as markup.
(function () {
  'use strict';
  if (window.__za) return;

  // Facebook's desktop site: group addresses handed to the core start here.
  const SITE = 'https://www.facebook.com';
  const FB_DOMAIN = 'facebook.com';

  // The page the overlay names and its colours.
  const PAGE_NAME = 'Facebook';
  const OVERLAY_FONT = 'system-ui,"Segoe UI",sans-serif';
  const OVERLAY_ACCENT = '#1877f2';
