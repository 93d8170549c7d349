// Pieces shared by the two queue tabs (messages and Facebook posts): the
// frame of the tab, a campaign card of the campaign column, the table's
// select-all box and the scheduler's pause.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { api } from '../../api/ops';
import { useUi } from '../../ui/context';
import { Under } from '../../ui/widgets';
import { Gap, rowOf, useListKeys, useWindow } from '../../ui/windowed';
import { hasBraces } from '../send/rounds';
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

/** A row of a queue table: its tick box, then its own cells (children);
 *  under it the line of its result (`res`, when it has one) and its detail
 *  row (when open). A click outside its buttons opens or closes the detail. */
export function QueueRow(p: {
  id: string;
  status: string;
  sel: boolean;
  act: boolean;
  acts: { select(id: string): void; expand(id: string): void };
  res: ComponentChildren;
  /** The title of the result line. */
  title?: string;
  /** The row's own cells, and their number. */
  children: ComponentChildren;
  cells: number;
  detail: ComponentChildren;
}) {
  const expand = () => p.acts.expand(p.id);
  return (
    <>
      <tr {...rowOf(p.id, p.sel, p.act, `st-${p.status} job-row${p.res ? ' has-res' : ''}`)} data-id={p.id} onClick={expand}>
        <td class="chk" onClick={stop}>
          <input type="checkbox" checked={p.sel} onChange={() => p.acts.select(p.id)} />
        </td>
        {p.children}
      </tr>
      {p.res && (
        <tr data-wk={p.id} class={p.sel ? 'job-res sel' : 'job-res'} onClick={expand}>
          <td />
          <td colSpan={p.cells} class={p.status === 'failed' ? 'err' : 'muted'} title={p.title}>
            {p.res}
          </td>
        </tr>
      )}
      {p.detail}
    </>
  );
}

/** The text of a job or post in its detail row, said to be a template
 *  when it holds a brace group. */
export const DetailText = ({ text }: { text: string | null }) => (
  <div>
    <b>Nội dung {hasBraces(text ?? '') ? 'mẫu' : 'đầy đủ'}</b>
    <pre>{text || '(không có chữ)'}</pre>
  </div>
);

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

/** The frame of a queue tab: the campaign column (when there are
 *  campaigns); the pane with the toolbar (the scheduler's pause or resume,
 *  "Làm mới" and the tab's own buttons), the summary, the table of the rows
 *  (`heads`: its column titles after the tick box; `row` draws a row, told
 *  whether it is the active one) and the note; and the scheduler's notice
 *  (its lines that hold) under both, where it moves nothing. The table is a
 *  long list: only the rows near its visible part are drawn, and the keys
 *  move the active row, Space ticks it and Enter opens it. */
export function QueueFrame<R extends { id: string }>(p: {
  column: ComponentChildren;
  /** The account, whether its scheduler is paused, and the verb of its
   *  work ("gửi", "đăng"). */
  id: string;
  paused: boolean;
  verb: string;
  load(): void;
  toolbar: ComponentChildren;
  summary: ComponentChildren;
  heads: string[];
  rows: R[];
  selected: number;
  select(ids: Set<string>): void;
  acts: { select(id: string): void; expand(id: string): void };
  row(r: R, active: boolean): ComponentChildren;
  empty: string;
  note: string;
  notice: (string | false)[];
}) {
  const { rows, paused, verb } = p;
  const ui = useUi();
  const cols = p.heads.length + 1;
  const notice = p.notice.filter(Boolean);
  const pane = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const key = (i: number) => rows[i].id;
  // the header box: ticked when every row is selected, half-ticked when some
  const box = useRef<HTMLInputElement>(null);
  const all = rows.length > 0 && p.selected === rows.length;
  useLayoutEffect(() => void (box.current!.indeterminate = p.selected > 0 && !all));
  const span = useWindow(key, rows.length, pane, body, 34);
  const keys = useListKeys(key, rows.length, span, body, { space: p.acts.select, enter: p.acts.expand, tabs: true });
  return (
    <div class={p.column ? 'jobs-split' : 'jobs-split single'}>
      {p.column}
      <div class="jobs" ref={pane}>
        <div class="toolbar">
          {/* as wide as its other label too (data-other): pressing it moves nothing */}
          <button
            data-other={paused ? `⏸ Tạm dừng ${verb}` : `▶ Tiếp tục ${verb}`}
            onClick={() =>
              // the settings read again and saved with only that flag changed
              void ui.run(async () => {
                const s = await api.accountSettings(p.id);
                await api.saveAccountSettings(p.id, { ...s, schedulerPaused: !paused });
                p.load();
              })
            }
          >
            {paused ? `▶ Tiếp tục ${verb}` : `⏸ Tạm dừng ${verb}`}
          </button>
          <button onClick={p.load}>Làm mới</button>
          {p.toolbar}
        </div>
        <small class="jobs-summary">{p.summary}</small>
        <table>
          <thead>
            <tr>
              <th class="chk">
                <input
                  ref={box}
                  type="checkbox"
                  title="Chọn tất cả"
                  checked={all}
                  onChange={(e) => p.select(new Set((e.target as HTMLInputElement).checked ? rows.map((r) => r.id) : []))}
                />
              </th>
              {p.heads.map((title) => (
                <th>{title}</th>
              ))}
            </tr>
          </thead>
          <tbody ref={body} {...keys.list}>
            <Gap px={span.before} cols={cols} />
            {rows.slice(span.start, span.end).map((r) => p.row(r, r.id === keys.active))}
            <Gap px={span.after} cols={cols} />
            {!rows.length && (
              <tr>
                <td colSpan={cols} class="muted">
                  {p.empty}
                </td>
              </tr>
            )}
          </tbody>
        </table>
        <small>{p.note}</small>
      </div>
      <Under>
        {notice.length > 0 && (
          <div class="notice">
            {notice.map((l) => (
              <div>{l}</div>
            ))}
          </div>
        )}
      </Under>
    </div>
  );
}
