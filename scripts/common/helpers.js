  // ---------------------------------------------------- small shared helpers

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The first `n` characters (code points) of a text: a cut never leaves half
  // of a surrogate pair behind.
  function cut(s, n) {
    const t = toText(s);
    if (t.length <= n) return t;
    let out = '';
    let count = 0;
    for (const ch of t) {
      if (count++ >= n) break;
      out += ch;
    }
    return out;
  }

  function el(tag, cls, content) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }
