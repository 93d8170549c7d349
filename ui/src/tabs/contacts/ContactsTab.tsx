// The contacts tab ("Danh bạ"): the combined list on the left; adding
// recipients, the picked rows and their actions on the right.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, shell } from '../../api/ops';
import type { Account, Contact, MemberTarget, PhoneImportResult } from '../../api/types';
import { errorText } from '../../lib/errors';
import { isArray, keepRows } from '../../lib/same';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useLatest } from '../../ui/hooks';
import { waitingNote } from '../../ui/widgets';
import { ContactList } from './ContactList';
import { ConversationExport, MembersExport } from './ExportDialogs';
import {
  EXCLUDED_TAG,
  NO_FILTERS,
  firstRefresh,
  isImported,
  loadImported,
  memberImportText,
  mergeMembers,
  mergePhones,
  phoneImportText,
  putHandOver,
  recipientCountText,
  saveImported,
  type ListFilters,
} from './model';

export interface ContactsTabProps {
  account: Account;
  syncCounter: number;
  syncRunning: boolean;
  syncContacts(accountId: string): Promise<void>;
  showSend(): void;
}

export function ContactsTab(p: ContactsTabProps) {
  const ui = useUi();
  const id = p.account.id;
  const loggedIn = p.account.status === 'logged_in';
  // null until the first answer: the list is not known to be empty
  const [list, setList] = useState<Contact[] | null>(null);
  const [listFailure, setListFailure] = useState<string | null>(null);
  const [imported, setImported] = useState<Contact[]>(() => loadImported(id));
  // undefined until the overview answers
  const [syncedAt, setSyncedAt] = useState<number | null | undefined>(undefined);
  const [refreshing, setRefreshing] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filters, setFilters] = useState<ListFilters>(NO_FILTERS);
  const [mode, setMode] = useState<'add' | 'picked'>('add');
  const [view, setView] = useState<'none' | 'conversation' | 'members'>('none');
  const latest = useLatest();
  // The conversation refresh has its own ticket: it must not drop the
  // replies of the load it runs beside (the stored rows, the sync time).
  const latestRefresh = useLatest();
  // Bumped whenever refreshed rows are shown; a load started before that
  // does not put its older rows back.
  const refreshedRows = useRef(0);

  const load = useCallback(() => {
    const current = latest();
    const seen = refreshedRows.current;
    setImported((old) => keepRows(old, loadImported(id)));
    api
      .listContacts(id)
      .then(
        (rows) =>
          current() &&
          seen === refreshedRows.current &&
          setList((old) => keepRows(old, isArray(rows) ? (rows as Contact[]) : [])),
      )
      .catch((e) => {
        if (!current()) return;
        setListFailure(errorText(e));
        ui.toast(errorText(e));
      });
    api
      .accountOverview(id)
      .then((o) => current() && setSyncedAt(o?.syncedAt ?? null))
      .catch((e) => current() && ui.toast(errorText(e)));
  }, [id, ui, latest]);

  useEffect(load, [load, p.syncCounter]);

  const refresh = async (silent: boolean) => {
    setRefreshing(true);
    const current = latestRefresh();
    try {
      const rows = (await api.refreshThreads(id)) as Contact[];
      if (current()) {
        refreshedRows.current++;
        setList((old) => keepRows(old, rows));
      }
    } catch (e) {
      if (!silent) ui.toast(errorText(e));
    } finally {
      setRefreshing(false);
    }
  };

  useEffect(() => {
    if (loggedIn && firstRefresh(id)) void refresh(true);
  }, []);

  // kept while neither list changes: the list view is not drawn again
  const contacts = useMemo(() => list ?? [], [list]);
  const waiting = waitingNote(list !== null, listFailure);
  const rows = useMemo(() => [...contacts, ...imported], [contacts, imported]);
  const picked = useMemo(() => rows.filter((r) => selected.has(r.id)), [rows, selected]);
  const pickedContacts = useMemo(() => picked.filter((r) => !isImported(r)), [picked]);
  const pickedImported = useMemo(() => picked.filter(isImported), [picked]);
  const [friends, excluded] = useMemo(
    () => [contacts.filter((c) => c.kind === 'friend').length, contacts.filter((c) => c.excluded).length],
    [contacts],
  );
  const groups = contacts.length - friends;
  const tag = filters.tag && filters.tag !== EXCLUDED_TAG ? filters.tag : '';

  const storeImported = (list: Contact[]) => {
    saveImported(id, list);
    setImported(list);
  };

  const afterImport = (added: Contact[], kind: 'member' | 'phone', list: Contact[]) => {
    storeImported(list);
    setFilters({ ...filters, kind });
    const next = new Set(selected);
    for (const r of added) next.add(r.id);
    setSelected(next);
    setMode('picked');
    setView('none');
  };

  const importMembers = () =>
    ui.run(async () => {
      const path = await shell.pickMemberFile();
      if (!path) return;
      const members = (await api.importMemberTargets(path)) as MemberTarget[];
      if (!members?.length) {
        ui.toast('File không có dòng nào có User ID');
        return;
      }
      const { added, skipped } = mergeMembers(id, rows.map((r) => r.id), members);
      afterImport(added, 'member', [...imported, ...added]);
      ui.toast(memberImportText(added.length, skipped));
    });

  const importPhones = () =>
    ui.run(async () => {
      const path = await shell.pickPhoneFile();
      if (!path) return;
      const res = (await api.importPhoneTargets(path)) as PhoneImportResult;
      const { added, skipped } = mergePhones(id, rows.map((r) => r.id), res);
      afterImport(added, 'phone', [...imported, ...added]);
      ui.toast(phoneImportText(added.length, skipped, res.invalid ?? 0));
    });

  const removeImported = async (list: Contact[], label: string) => {
    if (!list.length) return;
    const ok = await ui.confirm(`Xoá ${list.length} người từ file${label ? ` ${label}` : ''} khỏi danh sách?`, { ok: 'Xoá', danger: true });
    if (!ok) return;
    const gone = new Set(list.map((r) => r.id));
    const next = new Set(selected);
    gone.forEach((g) => next.delete(g));
    setSelected(next);
    const rest = imported.filter((r) => !gone.has(r.id));
    storeImported(rest);
    if (!rest.length) setFilters({ ...filters, kind: 'all' });
    ui.toast(`Đã xoá ${list.length} người từ file`);
  };

  const send = () => {
    if (!selected.size) {
      ui.toast('Tích ít nhất một người nhận');
      return;
    }
    putHandOver(id, picked.map((r) => r.id));
    p.showSend();
  };

  const setTag = async (add: boolean, given?: string) => {
    let t = given;
    if (t === undefined) {
      const answer = await ui.prompt(add ? 'Tên nhãn gán cho các liên hệ đã chọn' : 'Tên nhãn cần bỏ', tag, {
        ok: add ? 'Gán nhãn' : 'Bỏ nhãn',
      });
      if (answer === null || !answer.trim()) return;
      t = answer;
    }
    const name = t.trim();
    await ui.run(async () => {
      const n = await api.setContactsTag(id, pickedContacts.map((r) => r.id), name, add);
      load();
      ui.toast(add ? `Đã gán nhãn "${name}" cho ${n} liên hệ` : `Đã bỏ nhãn "${name}" khỏi ${n} liên hệ`);
    });
  };

  const exclude = (on: boolean) =>
    ui.run(async () => {
      const n = await api.setContactsExcluded(id, pickedContacts.map((r) => r.id), on);
      load();
      ui.toast(on ? `Đã loại trừ ${n} liên hệ: không bao giờ gửi tin hay trả lời tự động` : `Đã bỏ loại trừ ${n} liên hệ`);
    });

  const count = useMemo(() => recipientCountText(picked), [picked]);
  const summary = useMemo(
    () =>
      waiting ?? (
        <>
          {friends} bạn bè · {groups} nhóm
          {imported.length > 0 && ` · ${imported.length} từ file`}
          {excluded > 0 && ` · ${excluded} loại trừ`}
          {` · đã chọn ${count}`}
          {syncedAt ? ` · đồng bộ lúc ${fmtAbs(syncedAt)}` : syncedAt === null ? ' · chưa đồng bộ lần nào' : ''}
        </>
      ),
    [waiting, friends, groups, imported.length, excluded, count, syncedAt],
  );

  return (
    <div class="split contacts-tab">
      <ContactList
        rows={rows}
        contacts={contacts}
        imported={imported}
        selected={selected}
        setSelected={setSelected}
        filters={filters}
        setFilters={setFilters}
        summary={summary}
        waiting={waiting}
        emptyText='Chưa có dữ liệu. Đăng nhập Zalo cho tài khoản này rồi bấm "Đồng bộ từ Zalo" ở bên phải.'
      />
      <div class="compose">
        <div class="seg action-seg">
          <button
            class={mode === 'add' ? 'active' : undefined}
            onClick={() => {
              setMode('add');
              setView('none');
            }}
          >
            Thêm người nhận
          </button>
          <button class={mode === 'picked' ? 'active' : undefined} onClick={() => setMode('picked')}>
            Đã chọn ({picked.length})
          </button>
        </div>
        {mode === 'add' ? (
          <>
            <h3>Từ Zalo</h3>
            <div class="row">
              <button class="primary" disabled={p.syncRunning || !loggedIn} onClick={() => void p.syncContacts(id)}>
                {p.syncRunning ? 'Đang đồng bộ…' : '⟳ Đồng bộ từ Zalo'}
              </button>
              <button
                disabled={refreshing || !loggedIn}
                title="Đọc lại thứ tự, số tin chưa đọc và ghim từ Zalo"
                onClick={() => void refresh(false)}
              >
                <span class={refreshing ? 'spin' : undefined}>⟳</span> {refreshing ? 'Đang đọc…' : 'Tin mới'}
              </button>
            </div>
            <small>
              Đồng bộ đọc bạn bè và nhóm từ Zalo của tài khoản (
              {waiting !== null ? 'đang tải…' : `${friends} bạn bè, ${groups} nhóm`}
              {syncedAt ? `, đồng bộ lúc ${fmtAbs(syncedAt)}` : syncedAt === null ? ', chưa đồng bộ' : ''}). "Tin mới" chỉ cập nhật thứ tự, tin chưa
              đọc và ghim, mất vài giây và chiếm cửa sổ Zalo trong lúc đó.
            </small>
            <h3>Từ file</h3>
            <button title="File members_*.csv do tab này xuất ra (Xuất thành viên nhóm)" onClick={importMembers}>
              📄 Thêm thành viên nhóm từ file members_*.csv…
            </button>
            <button
              title="CSV có cột số điện thoại (và tên). Zalo tìm từng số rồi mở chat, gửi được cả cho người lạ; Zalo giới hạn số lần tìm mỗi ngày"
              onClick={importPhones}
            >
              📱 Thêm người nhận theo số điện thoại từ CSV…
            </button>
            <small>
              Người từ file nằm cùng danh sách bên trái (mục "Thành viên nhóm", "Số điện thoại"), chỉ lưu trên máy này.
              Nhập xong họ được tích sẵn để gửi.
            </small>
          </>
        ) : view !== 'none' ? (
          <>
            <button class="link" onClick={() => setView('none')} style={{ alignSelf: 'flex-start' }}>
              ← Quay lại
            </button>
            {view === 'conversation' ? (
              <ConversationExport account={p.account} targets={pickedContacts} />
            ) : (
              <MembersExport account={p.account} targets={pickedContacts} />
            )}
          </>
        ) : (
          <>
            <h3>Đã chọn {count}</h3>
            <button class="primary" disabled={!selected.size} onClick={send}>
              ✉ Gửi tin cho {count}
            </button>
            <small>Sang tab Gửi tin với những người này đã được tích; soạn nội dung và chọn giờ ở đó.</small>
            <div class="row">
              <button
                title="Lưu hội thoại thành conversation.html (kèm ảnh)"
                disabled={!pickedContacts.length}
                onClick={() => setView('conversation')}
              >
                📤 Xuất hội thoại…
              </button>
              <button
                title="Đọc danh sách thành viên của các nhóm đã chọn ra members_*.csv"
                disabled={!pickedContacts.some((r) => r.kind === 'group')}
                onClick={() => setView('members')}
              >
                👥 Xuất thành viên nhóm…
              </button>
            </div>
            <h3>Nhãn và loại trừ</h3>
            <div class="toolbar">
              <button disabled={!pickedContacts.length} onClick={() => void setTag(true)}>
                🏷 Gán nhãn…
              </button>
              {tag && (
                <button disabled={!pickedContacts.length} onClick={() => void setTag(false, tag)}>
                  Bỏ nhãn "{tag}"
                </button>
              )}
              <button
                disabled={!pickedContacts.length}
                title="Không bao giờ gửi tin hay trả lời tự động cho những liên hệ này, kể cả khi được tick"
                onClick={() => void exclude(true)}
              >
                ⛔ Loại trừ
              </button>
              {pickedContacts.some((r) => r.excluded) && (
                <button onClick={() => void exclude(false)}>Bỏ loại trừ</button>
              )}
            </div>
            <small>
              Nhãn dùng để lọc danh sách khi gửi. Liên hệ loại trừ vẫn hiện nhưng không bao giờ được gửi tin hay trả lời tự
              động.
            </small>
            {imported.length > 0 && (
              <>
                <h3>Người từ file</h3>
                <div class="toolbar">
                  <button
                    class="danger"
                    disabled={!pickedImported.length}
                    onClick={() => void removeImported(pickedImported, 'đã chọn')}
                  >
                    {pickedImported.length ? `Xoá ${pickedImported.length} người từ file đã chọn` : 'Xoá người từ file đã chọn'}
                  </button>
                  <button class="danger" onClick={() => void removeImported(imported, '')}>
                    Xoá tất cả {imported.length} người từ file
                  </button>
                </div>
              </>
            )}
            <button disabled={!selected.size} onClick={() => setSelected(new Set())} style={{ alignSelf: 'flex-start' }}>
              Bỏ chọn tất cả
            </button>
          </>
        )}
      </div>
    </div>
  );
}
