  const noop = () => {};
  // Neither the page object nor its methods table can be replaced or changed
  // by the page's scripts.
  Object.defineProperty(window, '__za', {
    value: Object.freeze({
      methods: Object.freeze(methods), __handle, setBusy, toast, setQuickReplies: noop, setThreadInfo: noop, refreshThread: noop,
    }),
    enumerable: true,
    writable: false,
    configurable: false,
  });

  if (document.readyState === 'complete') emit('ready', status());
  else window.addEventListener('load', () => emit('ready', status()), { once: true });
  setInterval(() => emit('status', status()), 10000);
})();
