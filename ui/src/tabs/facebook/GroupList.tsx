// Pieces of the group list shared by the groups and compose tabs: the row
// with its tags and last-post time, the selection buttons and the "open the
// group" action.
import type { ComponentChildren, RefObject } from 'preact';
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../api/ops';
import type { Account } from '../../api/types';
import { errorText } from '../../lib/errors';
import { isArray, keepRows } from '../../lib/same';
import type { Ui } from '../../ui/context';
import { useEvent, useLatest, useMinute } from '../../ui/hooks';
import { waitingNote } from '../../ui/widgets';
import { Gap, rowOf, useListKeys, useWindow } from '../../ui/windowed';
import { groupTags, lastPostTag, type FbGroup } from './model';

/** True while the screen is open; turns false as soon as it closes (a layout
 *  effect's clean-up runs at once), so late replies report nothing. */
export function useLive(): RefObject<boolean> {
  const live = useRef(true);
  useLayoutEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

/** The account's group list, read on opening and on every "fb-groups-changed"
 *  of the account; a failed read keeps the list and shows its error. The
 *  last item is the list's note until its first answer (null after). */
export function useGroupList(
  accountId: string,
  ui: Ui,
): [FbGroup[], (list: FbGroup[]) => void, () => void, string | null] {
  const [groups, setGroups] = useState<FbGroup[]>([]);
  const [answered, setAnswered] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const latest = useLatest();
  const load = useCallback(() => {
    const current = latest();
    api
      .fbListGroups(accountId)
      .then((l) => {
        if (!current()) return;
        // the same answer again changes nothing: no row is drawn again
        setGroups((old) => keepRows(old, isArray(l) ? (l as FbGroup[]) : []));
        setAnswered(true);
      })
      .catch((e) => {
        if (!current()) return;
        setFailure(errorText(e));
        ui.toast(errorText(e));
      });
  }, [accountId, ui, latest]);
  useLayoutEffect(load, [load]);
  useEvent(events.onFbGroupsChanged, (e) => {
    if (e?.accountId === accountId) load();
  });
  return [groups, setGroups, load, waitingNote(answered, failure)];
}

/** A row button that must not toggle the row. */
export function RowAct(p: { title: string; danger?: boolean; onClick(): void; children: ComponentChildren }) {
  return (
    <button
      class={p.danger ? 'row-act danger' : 'row-act'}
      title={p.title}
      onClick={(e) => {
        e.stopPropagation();
        p.onClick();
      }}
    >
      {p.children}
    </button>
  );
}

export function GroupRow(p: {
  g: FbGroup;
  account: Pick<Account, 'fbProfileId'>;
  ticked: boolean;
  act: boolean;
  toggle(): void;
  open(): void;
  children?: ComponentChildren;
}) {
  const { g } = p;
  const last = lastPostTag(g);
  return (
    <li {...rowOf(g.id, p.ticked, p.act)} onClick={p.toggle}>
      <input type="checkbox" checked={p.ticked} onClick={(e) => e.stopPropagation()} onChange={p.toggle} />
      <span class="row-body">
        <span class="name" title={g.name}>
          {g.name}
        </span>
        {groupTags(g, p.account).map((t) =>
          t.strong ? (
            <b class="tag excl" title={t.title}>
              {t.text}
            </b>
          ) : (
            <span class="tag">{t.text}</span>
          ),
        )}
      </span>
      <span class={last.warn ? 'when warn' : 'when'} title={last.title}>
        {last.text}
      </span>
      <RowAct title="Mở trang nhóm trong tab Facebook" onClick={p.open}>
        ↗
      </RowAct>
      {p.children}
    </li>
  );
}

/** A list of groups (or of search results): one tab stop whose rows are
 *  reached with the arrows and ticked with Space; only the rows near its
 *  visible part are drawn, again each minute (the last-post times follow
 *  the clock). */
export function GroupRows<T>(p: {
  items: T[];
  id(t: T): string;
  row(t: T, act: boolean): ComponentChildren;
  tick(id: string): void;
  children?: ComponentChildren;
}) {
  useMinute();
  const ul = useRef<HTMLUListElement>(null);
  const key = (i: number) => p.id(p.items[i]);
  const span = useWindow(key, p.items.length, ul, ul, 40);
  const keys = useListKeys(key, p.items.length, span, ul, { space: p.tick, tabs: true });
  return (
    <ul ref={ul} {...keys.list}>
      <Gap px={span.before} />
      {p.items.slice(span.start, span.end).map((t) => p.row(t, p.id(t) === keys.active))}
      <Gap px={span.after} />
      {p.children}
    </ul>
  );
}

/** "Chọn {n} đang hiện" and "Bỏ chọn {k}" over the visible rows. */
export function SelectionButtons(p: { visible: FbGroup[]; ticked: Set<string>; set(ids: Set<string>): void }) {
  const visibleTicked = p.visible.filter((g) => p.ticked.has(g.id)).length;
  return (
    <div class="toolbar">
      <button
        class="small"
        title="Tích thêm mọi dòng đang hiện theo bộ lọc"
        disabled={!p.visible.length || visibleTicked === p.visible.length}
        onClick={() => p.set(new Set([...p.ticked, ...p.visible.map((g) => g.id)]))}
      >
        Chọn {p.visible.length} đang hiện
      </button>
      <button
        class="small"
        disabled={!visibleTicked}
        onClick={() => p.set(new Set([...p.ticked].filter((x) => !p.visible.some((g) => g.id === x))))}
      >
        Bỏ chọn{visibleTicked ? ` ${visibleTicked}` : ''}
      </button>
    </div>
  );
}

/** Moves the account's Facebook page to an address, then shows the Facebook tab. */
export function openInFacebook(ui: Ui, accountId: string, url: string, showFacebook: () => void): void {
  void ui.run(async () => {
    await api.zaloCall(accountId, 'navigate', { url }, null);
    showFacebook();
  });
}
