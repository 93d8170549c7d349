  // A reply of the core's call `id`; a success reply that cannot be
  // delivered is followed by a failure reply with the reason.
  function answer(id, ok, data) {
    settle(invoke('bridge_result', { id, ok, data }), ignore, (err) => {
      if (ok) answer(id, false, errorText(err));
    });
  }

  function __handle(id, method, params) {
    later(() => {
      let result;
      try {
        const fn = hasOwn(methods, method) ? methods[method] : null;
        if (typeof fn !== 'function') throw new Error('unknown method ' + method);
        result = fn(params === null || params === undefined ? {} : params);
      } catch (err) {
        answer(id, false, errorText(err));
        return;
      }
      settle(result, (data) => answer(id, true, data === undefined ? null : data), (err) => answer(id, false, errorText(err)));
    });
  }

  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'wheel', 'keydown', 'keypress', 'keyup', 'paste', 'drop']) {
    window.addEventListener(type, blockUserInput, { capture: true, passive: false });
  }
