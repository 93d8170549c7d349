// The Zalo tab: a box over which the account's page view is laid. Every size
// change of the box and every window resize places the view again; leaving
// the tab places nothing for the account, which hides the view.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Account } from '../api/types';
import { errorText } from '../lib/errors';
import { useShell } from '../shell/ShellContext';
import { useUi } from '../ui/context';

/** Lays the account's page view over the box while the box is shown. */
export function usePageView(box: RefObject<HTMLElement | null>, accountId: string): void {
  const ui = useUi();
  const { placement } = useShell();

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let live = true;
    const id = accountId;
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
  }, [box, accountId, placement, ui]);
}

export function ZaloHost({ account }: { account: Account }) {
  const box = useRef<HTMLDivElement>(null);
  usePageView(box, account.id);

  return (
    <div class="zalo-host" ref={box}>
      <span class="muted">Đang mở Zalo của "{account.name}"…</span>
    </div>
  );
}
