// The Zalo tab: a box over which the account's page view is laid. Every size
// change of the box and every window resize places the view again; leaving
// the tab places nothing for the account, which hides the view.
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Account } from '../api/types';
import { errorText } from '../lib/errors';
import { useShell } from '../shell/ShellContext';
import { useUi } from '../ui/context';

export function ZaloHost({ account }: { account: Account }) {
  const ui = useUi();
  const { placement } = useShell();
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let live = true;
    const id = account.id;
    let last = '';
    const measure = (force: boolean) => {
      if (!live) return;
      const r = el.getBoundingClientRect();
      const key = `${r.left},${r.top},${r.width},${r.height}`;
      if (!force && key === last) return;
      last = key;
      placement.place(id, { x: r.left, y: r.top, w: r.width, h: r.height }).catch((e) => {
        if (live) ui.toast(errorText(e));
      });
    };
    const onResize = () => measure(true);
    measure(true);
    // The observer also reports the first size, which was just sent.
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure(false)) : null;
    ro?.observe(el);
    window.addEventListener('resize', onResize);
    return () => {
      live = false;
      ro?.disconnect();
      window.removeEventListener('resize', onResize);
      placement.place(id, null).catch(() => {});
    };
  }, [account.id, placement, ui]);

  return (
    <div class="zalo-host" ref={box}>
      <span class="muted">Đang mở Zalo của "{account.name}"…</span>
    </div>
  );
}
