// Long lists draw only the rows near the visible part of their scrolling box.
// A spacer above and one below stand for the rows not drawn, so the scroll bar
// and the scroll position are those of the whole list. Each drawn row is
// measured (a row may wrap, or open a detail row under it); a row never drawn
// counts as the estimate. Every element of a row carries data-wk with the
// row's key. A box that is not laid out (no height) draws every row.
import type { ComponentType, FunctionComponent, RefObject } from 'preact';
import { Component } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface Span {
  start: number;
  end: number;
  /** Heights of the rows before start and from end on, in px. */
  before: number;
  after: number;
}

/** Rows drawn beyond each edge of the visible part, in px. */
const OVERSCAN = 500;
/** What is taken as visible before the box has been laid out, in px. */
const FIRST_VIEW = 1200;

type View = { top: number; height: number };

export function spanOf(keys: (i: number) => string, n: number, heights: Map<string, number>, estimate: number, view: View): Span {
  const lo = view.top - OVERSCAN;
  const hi = view.top + view.height + OVERSCAN;
  let y = 0;
  let start = -1;
  let end = n;
  let before = 0;
  let endY = 0;
  for (let i = 0; i < n; i++) {
    const rh = heights.get(keys(i)) ?? estimate;
    if (start < 0 && y + rh > lo) {
      start = i;
      before = y;
    }
    if (end === n && start >= 0 && y >= hi) {
      end = i;
      endY = y;
    }
    y += rh;
  }
  if (start < 0) return { start: n, end: n, before: y, after: 0 };
  return { start, end, before, after: end === n ? 0 : y - endY };
}

/** The rows of `keys` to draw in `body`, which lies in (or is) the scrolling
 *  box `scroller`. */
export function useWindow(
  keys: (i: number) => string,
  n: number,
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
  estimate: number,
): Drawn {
  const heights = useRef(new Map<string, number>()).current;
  const rowPx = (i: number) => heights.get(keys(i)) ?? estimate;
  const view = useRef<View>({ top: 0, height: FIRST_VIEW });
  const [, redraw] = useState(0);
  const span = spanOf(keys, n, heights, estimate, view.current);
  const shown = useRef(span);
  shown.current = span;
  const latest = useRef<() => boolean>(() => false);
  // redraws in a row caused by measuring alone: rows whose height follows
  // the other rows drawn (a table's column widths) must not redraw forever
  const settling = useRef(0);

  // Where the visible part lies against the body, and whether that draws
  // other rows than those drawn.
  latest.current = () => {
    const s = scroller.current;
    const b = body.current;
    if (!s || !b) return false;
    const height = s.clientHeight;
    view.current = height
      ? { top: s === b ? s.scrollTop : s.getBoundingClientRect().top + s.clientTop - b.getBoundingClientRect().top, height }
      : { top: 0, height: Infinity };
    const next = spanOf(keys, n, heights, estimate, view.current);
    return next.start !== shown.current.start || next.end !== shown.current.end;
  };

  // After each drawing: the heights of the rows drawn, and the visible part
  // (the box may have been scrolled back by a shorter list).
  useLayoutEffect(() => {
    // No rows (a list still loading): nothing to measure, and asking for
    // the layout now would hold up whatever else this drawing started.
    if (!n) return;
    const b = body.current;
    let changed = false;
    if (b) {
      const sums = new Map<string, number>();
      for (const el of b.children) {
        const k = el.getAttribute('data-wk');
        if (k !== null) sums.set(k, (sums.get(k) ?? 0) + (el as HTMLElement).offsetHeight);
      }
      sums.forEach((v, k) => {
        if (v && Math.abs((heights.get(k) ?? -1) - v) > 0.5) {
          heights.set(k, v);
          changed = true;
        }
      });
    }
    if (!(latest.current() || changed)) settling.current = 0;
    else if (settling.current++ < 4) redraw((x) => x + 1);
  });

  useLayoutEffect(() => {
    const s = scroller.current;
    if (!s) return;
    const check = () => {
      settling.current = 0;
      if (latest.current()) redraw((x) => x + 1);
    };
    s.addEventListener('scroll', check, { passive: true });
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(check) : null;
    ro?.observe(s);
    return () => {
      s.removeEventListener('scroll', check);
      ro?.disconnect();
    };
  }, [scroller]);

  // The row at the top of the visible part, and scrolling a row into view
  // (drawn or not: its place comes from the heights known).
  const first = () => {
    latest.current();
    let i = 0;
    for (let y = rowPx(0); i < n - 1 && y <= view.current.top; y += rowPx(++i));
    return i;
  };
  const reveal = (i: number) => {
    const s = scroller.current;
    if (!s) return;
    latest.current();
    let y = -view.current.top;
    for (let k = 0; k < i; k++) y += rowPx(k);
    const below = y + rowPx(i) - view.current.height;
    if (y < 0) s.scrollTop += y;
    else if (below > 0) s.scrollTop += below;
  };
  return { ...span, first, reveal };
}

export type Drawn = Span & { first(): number; reveal(i: number): void };

/** What the keys of a long list do (the rest is the list's own). */
export interface ListKeys {
  /** Space: ticks the active row, when the rows can be ticked. */
  space?(key: string): void;
  /** Enter: opens or closes the active row's detail. */
  enter?(key: string): void;
  /** The rows hold buttons of their own. */
  tabs?: boolean;
}

/** A long list as one tab stop: `box`, the element that holds the rows (the
 *  list, or a table's body) and stays in the page whatever rows are drawn,
 *  holds the keyboard. The arrows, Home and End move the active row and bring
 *  it into view, Space and Enter act on it; the row stays active while it is
 *  scrolled out of the drawn part and back. A click in a row makes it active.
 *  Of a row's own controls, only the active row's buttons are tab stops (Tab
 *  goes from the list to them); one that leaves the page or is disabled
 *  while it has the keyboard hands it back to the list (UiProvider's focus
 *  keeper). Rows carry data-wk
 *  with their key and id "row-{key}". */
export function useListKeys(keys: (i: number) => string, n: number, win: Drawn, box: RefObject<HTMLElement | null>, on: ListKeys) {
  const [active, setActive] = useState<string | null>(null);
  let at = -1;
  for (let i = 0; active !== null && i < n && at < 0; i++) if (keys(i) === active) at = i;
  // A row not drawn yet is brought into view from the heights known; once
  // drawn (and measured) it is brought into view again.
  const toReveal = useRef(-1);
  useLayoutEffect(() => {
    const i = toReveal.current;
    if (i >= win.start && i < win.end) {
      toReveal.current = -1;
      win.reveal(i);
    }
    const b = box.current;
    if (!b) return;
    // only a change is written: a write alone changes the element for the
    // browser, which then looks at its style again
    for (const c of b.querySelectorAll<HTMLInputElement>('button, input')) {
      const t = c.type !== 'checkbox' && c.closest('[data-wk]')?.getAttribute('data-wk') === active ? 0 : -1;
      if (c.tabIndex !== t) c.tabIndex = t;
    }
  });
  const onKeyDown = (e: KeyboardEvent) => {
    const k = e.key;
    // keys on a row's own button are the button's
    if (e.target !== e.currentTarget || !n) return;
    if (k === 'Enter') {
      if (on.enter && at >= 0) on.enter(keys(at));
      return;
    }
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End', ' '].includes(k)) return;
    e.preventDefault();
    const i = Math.max(
      0,
      Math.min(n - 1, k === 'Home' ? 0 : k === 'End' ? n : at < 0 ? win.first() : at + (k === 'ArrowDown' ? 1 : k === 'ArrowUp' ? -1 : 0)),
    );
    if (k === ' ' && at >= 0) on.space?.(keys(at));
    setActive(keys(i));
    win.reveal((toReveal.current = i));
  };
  const list = {
    tabIndex: n ? 0 : undefined,
    role: 'listbox' as const,
    'aria-multiselectable': !!on.space,
    'aria-activedescendant': at >= win.start && at < win.end ? `row-${active}` : undefined,
    title: `↑ ↓ Home End: chọn dòng${on.space ? ' · Space: tích' : ''}${on.enter ? ' · Enter: mở / đóng chi tiết' : ''}${on.tabs ? ' · Tab: nút của dòng' : ''}`,
    onKeyDown,
    onFocusIn: (e: FocusEvent) => {
      if (e.target === e.currentTarget) keepInPlace(e.currentTarget as HTMLElement);
    },
    onFocusOut: (e: FocusEvent) => {
      if (e.target === e.currentTarget) (e.currentTarget as HTMLElement).style.scrollMargin = '';
    },
    onClickCapture: (e: MouseEvent) => {
      const k = (e.target as Element).closest('[data-wk]')?.getAttribute('data-wk');
      if (k) setActive(k);
    },
  };
  return { active, list };
}

// Where each pane was scrolled to when its last scroll event came. A browser
// that scrolls a focused element into view sends that scroll event after the
// focus events, so a focus handler still finds here the place it came from.
const lastTop = new WeakMap<Element, number>();
if (typeof document !== 'undefined')
  document.addEventListener(
    'scroll',
    (e) => {
      if (e.target instanceof Element) lastTop.set(e.target, e.target.scrollTop);
    },
    { capture: true, passive: true },
  );

/** A list that takes the keyboard while it is in view stays where it is: a
 *  browser would scroll a table body taller than its pane to its top, taking
 *  the toolbar and the column heads out of view. Chromium has scrolled when
 *  the focus events come: the panes are put back. WebKit scrolls later, after
 *  a frame or two: while the list holds the keyboard its scroll margin covers
 *  every pane, so there is nothing to bring into view. A list out of view is
 *  left to the browser to bring in. */
function keepInPlace(box: HTMLElement) {
  const r = box.getBoundingClientRect();
  const moved: [HTMLElement, number][] = [];
  let dy = 0; // how far the browser moved the list up
  let view: DOMRect | null = null; // the nearest pane that scrolls
  for (let p = box.parentElement; p; p = p.parentElement) {
    if (p.scrollHeight <= p.clientHeight) continue;
    view ??= p.getBoundingClientRect();
    const was = lastTop.get(p) ?? 0;
    if (p.scrollTop === was) continue;
    dy += p.scrollTop - was;
    moved.push([p, was]);
  }
  if (!view || r.bottom + dy <= view.top || r.top + dy >= view.bottom) return;
  for (const [p, top] of moved) p.scrollTop = top;
  box.style.scrollMargin = '100000px 0px';
}

/** The attributes of a row of a list that useListKeys steers. */
export const rowOf = (key: string, sel: boolean, act: boolean, cls = '') => ({
  id: `row-${key}`,
  'data-wk': key,
  role: 'option' as const,
  'aria-selected': sel,
  class: `${cls}${sel ? ' sel' : ''}${act ? ' act' : ''}`.trim() || undefined,
});

/** The spacer of a windowed list: a list item, or a table row spanning
 *  `cols` columns. Nothing when there is no height to stand for. */
export function Gap({ px, cols }: { px: number; cols?: number }) {
  if (px <= 0) return null;
  const a = { class: 'win-gap', 'aria-hidden': true, style: { height: `${px}px` } };
  return cols ? (
    <tr {...a}>
      <td colSpan={cols} style={a.style} />
    </tr>
  ) : (
    <li {...a} />
  );
}

// ---- selections of long lists

/** The set with `key` added, or taken out when it was in. */
export function toggleIn(set: Set<string>, key: string): Set<string> {
  const next = new Set(set);
  if (!next.delete(key)) next.add(key);
  return next;
}

/** The selection less the ids no longer listed; the same set when all are. */
export function onlyListed(sel: Set<string>, rows: { id: string }[]): Set<string> {
  const ids = new Set(rows.map((r) => r.id));
  const next = new Set([...sel].filter((x) => ids.has(x)));
  return next.size === sel.size ? sel : next;
}

/** A component drawn again only when one of its props changes (each prop
 *  compared with ===): a list row whose props stay the same is skipped. */
export function memo<P extends object>(fn: FunctionComponent<P>): ComponentType<P> {
  return class extends Component<P> {
    // a row is always given the same props by name
    shouldComponentUpdate(next: P) {
      for (const k in next) if (next[k] !== this.props[k]) return true;
      return false;
    }
    render(p: P) {
      return fn(p);
    }
  };
}
