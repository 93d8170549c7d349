// Pieces shared by the two queue tabs (messages and Facebook posts): a
// campaign card of the campaign column and the table's select-all box.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { share } from './model';

/** A click handler that runs `f` without reaching the card underneath. */
export const stopThen = (f: () => void) => (e: Event) => {
  e.stopPropagation();
  f();
};

/** A click that does not reach the row underneath. */
export const stop = stopThen(() => {});

export function CampaignCard(p: {
  name: string;
  state: { text: string; cls: string };
  total: number;
  finished: number;
  /** Bar parts: done, failed, and the rest that ended without a send. */
  bar: [number, number, number];
  line: [string, boolean][];
  active: boolean;
  onClick(): void;
  /** Actions, shown while the campaign is chosen. */
  children: ComponentChildren;
}) {
  const [done, failed, ended] = p.bar;
  return (
    <div class={p.active ? 'batch active' : 'batch'} onClick={p.onClick}>
      <div class="batch-top">
        <b class="name" title={p.name}>
          {p.name}
        </b>
        <span class={p.state.cls ? `batch-state ${p.state.cls}` : 'batch-state'}>{p.state.text}</span>
      </div>
      <div class="bar" title={`${p.finished}/${p.total}`}>
        <span class="bar-done" style={{ width: `${share(done, p.total)}%` }} />
        <span class="bar-failed" style={{ width: `${share(failed, p.total)}%` }} />
        <span class="bar-cancelled" style={{ width: `${share(ended, p.total)}%` }} />
      </div>
      <small class="batch-line">{p.line.map(([t, err]) => (err ? <span class="err">{t}</span> : t))}</small>
      {p.active && <div class="batch-actions">{p.children}</div>}
    </div>
  );
}

/** The header box: ticked when every row is selected, half-ticked when some. */
export function SelectAllBox(p: { selected: number; total: number; onChange(all: boolean): void }) {
  const box = useRef<HTMLInputElement>(null);
  const all = p.total > 0 && p.selected === p.total;
  useLayoutEffect(() => {
    if (box.current) box.current.indeterminate = p.selected > 0 && !all;
  });
  return (
    <input
      ref={box}
      type="checkbox"
      title="Chọn tất cả"
      checked={all}
      onChange={(e) => p.onChange((e.target as HTMLInputElement).checked)}
    />
  );
}

/** The campaign column: heading, today's count against the cap, the entry
 *  for every row ("all"), then the campaign cards. */
export function CampaignColumn(p: {
  count: number;
  today: number;
  cap: number | null;
  allLabel: string;
  allCount: number | string;
  allActive: boolean;
  onAll(): void;
  children: ComponentChildren;
}) {
  return (
    <div class="jobs campaigns">
      <h3>Chiến dịch ({p.count})</h3>
      {p.cap !== null && p.cap > 0 && (
        <small>
          Hôm nay: {p.today}/{p.cap}
        </small>
      )}
      <div class={p.allActive ? 'batch all active' : 'batch all'} onClick={p.onAll}>
        <div class="batch-top">
          <b>{p.allLabel}</b>
          <span class="batch-state">{p.allCount}</span>
        </div>
      </div>
      {p.children}
    </div>
  );
}
