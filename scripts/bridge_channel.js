// The command channel of an account view, wrapped around the page scripts
// that the shell injects into every document of the view. The shell puts the
// scripts in place of the marker comment of the first function and the view's
// token (a JSON string) in place of the second marker.
//
// The token lives only in the closure below. Everything the channel uses is
// taken while the view injects this text, before any script of the page
// runs, and both functions are strict: a page that later replaces `String`,
// `JSON` or `Promise` can neither reach the channel (a strict function has no
// readable caller) nor see the token.
(function (__quorvaneInvoke) {
  'use strict';
/*@page-scripts@*/
})((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.quorvane_bridge;
  const apply = Reflect.apply;
  const post = handler.postMessage;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const parse = JSON.parse;
  const toText = String;
  const token = /*@token@*/null;
  return function (cmd, args) {
    const sent = apply(post, handler, [{ token, cmd: toText(cmd), args: args === undefined ? {} : args }]);
    return new NativePromise((resolve, reject) => {
      apply(then, sent, [(text) => {
        try {
          const r = parse(text);
          if (r.ok) resolve(r.data);
          else reject(r.error);
        } catch (_) {
          reject(toText(text));
        }
      }, reject]);
    });
  };
})());
