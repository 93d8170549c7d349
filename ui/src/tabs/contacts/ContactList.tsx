// The contact list view shared by the contacts and send tabs: search, order,
// kind tabs, tag choice, selection tools and the rows.
import type { ComponentChildren } from 'preact';
import { useMemo, useRef } from 'preact/hooks';
import type { Contact } from '../../api/types';
import { isWebAddress } from '../../lib/labels';
import { fmtAbs, fmtRel } from '../../lib/time';
import { useHandlers, useMinute } from '../../ui/hooks';
import { Gap, memo, rowOf, toggleIn, useListKeys, useWindow } from '../../ui/windowed';
import { Avatar } from '../../ui/widgets';
import { EXCLUDED_TAG, shownRows, tagInfo, type KindFilter, type ListFilters, type Order } from './model';

export interface ContactListProps {
  rows: Contact[];
  contacts: Contact[];
  imported: Contact[];
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  filters: ListFilters;
  setFilters(f: ListFilters): void;
  summary: ComponentChildren;
  emptyText: ComponentChildren;
  /** Shown in place of the rows until the contacts' first answer. */
  waiting?: string | null;
  /** Title of "Chọn {n} đang hiện"; each tab has its own. */
  selectShownTitle?: string;
}

const imageSrc = (v: unknown): v is string => isWebAddress(v) || (typeof v === 'string' && v.startsWith('data:'));

/** A row's height before it is drawn, in px. */
const ROW_PX = 36;

/** One row, ticked by a click or with Space on the list. Drawn again only
 *  when its contact, its tick, its being active, the minute (its age) or the
 *  handler changes. */
export const ContactRow = memo(function ContactRow(p: { r: Contact; sel: boolean; act: boolean; now: number; onToggle(id: string): void }) {
  const { r, sel } = p;
  const unread = r.unread ?? 0;
  return (
    <li {...rowOf(r.id, sel, p.act)} data-id={r.id} onClick={() => p.onToggle(r.id)}>
      <input type="checkbox" checked={sel} readOnly tabIndex={-1} />
      {imageSrc(r.avatar) ? <Avatar src={r.avatar} class="acct-avatar" /> : <span class="acct-avatar ph" />}
      <span class="row-body">
        <span class="name" title={r.name}>
          {r.name}
        </span>
        {unread > 0 && (
          <span class="img-badge" title={`${unread} tin chưa đọc`}>
            {unread > 99 ? '99+' : unread}
          </span>
        )}
        {r.pinned && <span title="Đã ghim trong Zalo">📌</span>}
        {r.kind === 'group' && <span class="tag">nhóm</span>}
        {r.kind === 'phone' && (
          <span class="tag" title="Người nhận theo số điện thoại: Zalo tìm số rồi mở chat (có thể là người lạ)">
            📱 {r.phone}
          </span>
        )}
        {r.kind === 'member' && (
          <span class="tag" title={`Thành viên nhóm "${r.viaGroupName ?? ''}", gửi riêng qua nhóm này`}>
            qua nhóm {r.viaGroupName}
          </span>
        )}
        {(r.tags ?? []).map((t) => (
          <span class="tag" title={`Nhãn ${t}`}>
            🏷 {t}
          </span>
        ))}
        {r.excluded && (
          <span class="tag excl" title="Loại trừ: không bao giờ gửi tin hay trả lời tự động">
            ⛔ loại trừ
          </span>
        )}
        {r.hidden && <span title="Trò chuyện ẩn">🔒</span>}
      </span>
      <span class="when" title={r.lastMsgAt ? fmtAbs(r.lastMsgAt) : 'Chưa thấy trong danh sách tin nhắn'}>
        {fmtRel(r.lastMsgAt, p.now)}
      </span>
    </li>
  );
});

/** Drawn again only when one of its props changes: typing elsewhere in the
 *  tab leaves it alone, and a tick draws the one row it changes. Only the
 *  rows near the visible part of the list are drawn. */
export const ContactList = memo(function ContactList(p: ContactListProps) {
  const f = p.filters;
  const shown = useMemo(() => shownRows(p.rows, f), [p.rows, f]);
  const { tags, excluded } = useMemo(() => tagInfo(p.contacts), [p.contacts]);
  const [members, phones] = useMemo(
    () => [p.imported.filter((r) => r.kind === 'member').length, p.imported.filter((r) => r.kind === 'phone').length],
    [p.imported],
  );
  const shownSelected = useMemo(() => shown.filter((r) => p.selected.has(r.id)).length, [shown, p.selected]);
  const ul = useRef<HTMLUListElement>(null);
  const key = (i: number) => shown[i].id;
  const span = useWindow(key, shown.length, ul, ul, ROW_PX);
  const now = useMinute();

  const set = (patch: Partial<ListFilters>) => p.setFilters({ ...f, ...patch });
  const kinds: [KindFilter, string][] = [
    ['all', 'Tất cả'],
    ['friend', 'Bạn bè'],
    ['group', 'Nhóm'],
  ];
  if (members) kinds.push(['member', `Thành viên nhóm (${members})`]);
  if (phones) kinds.push(['phone', `Số điện thoại (${phones})`]);

  // one handler for every row, on the selection of the moment
  const { toggle } = useHandlers({
    toggle: (id: string) => p.setSelected(toggleIn(p.selected, id)),
  });
  const keys = useListKeys(key, shown.length, span, ul, { space: toggle });
  const selectShown = () => {
    const next = new Set(p.selected);
    for (const r of shown) next.add(r.id);
    p.setSelected(next);
  };
  const unselectShown = () => {
    const next = new Set(p.selected);
    for (const r of shown) next.delete(r.id);
    p.setSelected(next);
  };

  return (
    <div class="list">
      <div class="toolbar">
        <input
          type="text"
          class="grow"
          placeholder="🔍 Tìm theo tên…"
          value={f.text}
          onInput={(e) => set({ text: (e.target as HTMLInputElement).value })}
          style={{ width: 'auto' }}
        />
        <select
          title="Thứ tự danh sách"
          value={f.order}
          onChange={(e) => set({ order: (e.target as HTMLSelectElement).value as Order })}
          style={{ width: 'auto' }}
        >
          <option value="recent">Tin gần đây</option>
          <option value="name">Tên A–Z</option>
        </select>
      </div>
      <div class="toolbar">
        <div class="seg kind-tabs">
          {kinds.map(([k, label]) => (
            <button class={f.kind === k ? 'active' : undefined} onClick={() => set({ kind: k })}>
              {label}
            </button>
          ))}
        </div>
        {(tags.length > 0 || excluded > 0) && (
          <select
            title="Lọc theo nhãn"
            value={f.tag}
            onChange={(e) => set({ tag: (e.target as HTMLSelectElement).value })}
            style={{ width: 'auto' }}
          >
            <option value="">Mọi nhãn</option>
            {tags.map((t) => (
              <option value={t}>🏷 {t}</option>
            ))}
            {excluded > 0 && <option value={EXCLUDED_TAG}>⛔ Loại trừ ({excluded})</option>}
          </select>
        )}
        <button
          class="small"
          title={p.selectShownTitle ?? 'Chọn thêm mọi dòng đang hiện theo bộ lọc; lựa chọn ở bộ lọc khác giữ nguyên'}
          disabled={shown.length === 0 || shownSelected === shown.length}
          onClick={selectShown}
        >
          Chọn {shown.length} đang hiện
        </button>
        <button
          class="small"
          title="Bỏ chọn các dòng đang hiện theo bộ lọc"
          disabled={shownSelected === 0}
          onClick={unselectShown}
        >
          {shownSelected ? `Bỏ chọn ${shownSelected}` : 'Bỏ chọn'}
        </button>
      </div>
      <small class="summary">{p.summary}</small>
      <ul ref={ul} {...keys.list}>
        <Gap px={span.before} />
        {shown.slice(span.start, span.end).map((r) => (
          <ContactRow key={r.id} r={r} sel={p.selected.has(r.id)} act={r.id === keys.active} now={now} onToggle={toggle} />
        ))}
        <Gap px={span.after} />
        {p.waiting ? (
          <li class="empty loading">{p.waiting}</li>
        ) : (
          shown.length === 0 && (
            <li class="empty">{p.rows.length ? 'Không có bạn bè hoặc nhóm nào khớp bộ lọc.' : p.emptyText}</li>
          )
        )}
      </ul>
    </div>
  );
});
