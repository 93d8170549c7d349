// The friends tab ("Kết bạn"): the account's friend requests with their
// states and one-off actions on the left; imports and the campaign settings
// on the right. The campaign itself runs in the core.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, events, shell } from '../../api/ops';
import type { Account, Contact, FriendRequest, FriendSettings, FriendsBulkProgress } from '../../api/types';
import { errorText } from '../../lib/errors';
import { isArray, keepRows, keepSame } from '../../lib/same';
import { useUi } from '../../ui/context';
import { useEvent, useLatest, useMinute } from '../../ui/hooks';
import { NumberInput, Toggle, Under, waitingNote } from '../../ui/widgets';
import { Gap, rowOf, useListKeys, useWindow } from '../../ui/windowed';
import { bulkEndText, dismissBulkEnd, useBulkEnd } from './bulkEnd';
import {
  DEFAULT_PER_DAY,
  NUMBER_FIELDS,
  STATUSES,
  atLeast,
  bulkText,
  friendCounts,
  isNoGroupError,
  listCountText,
  memberImportDone,
  phoneImportDone,
  recallAllDone,
  sameSettings,
  savedText,
  settingsRefusal,
  sourceGroups,
  statusLabel,
  summaryText,
  timeText,
} from './model';

/** An armed bulk recall disarms itself after this long. */
export const ARM_MS = 6000;
/** The greeting preview waits this long after the last change. */
export const PREVIEW_MS = 300;

type Bulk = 'tool' | 'zalo';
const REQUEUE_FAILED = '#requeue-failed';
const DELETE_SHOWN = '#delete-shown';

function NumberField(p: { value: number; field: keyof typeof NUMBER_FIELDS; set(v: number): void }) {
  const { label, min, max } = NUMBER_FIELDS[p.field];
  return (
    <label>
      {label}
      <NumberInput min={min} max={max} value={p.value} data-field={p.field} parse={(t) => atLeast(t, min)} onCommit={p.set} />
    </label>
  );
}

/** A request's row and, under it, the line of its error. */
function FriendRow({ r, act, now, children }: { r: FriendRequest; act: boolean; now: number; children: ComponentChildren }) {
  return (
    <>
      <tr {...rowOf(r.id, false, act, r.error ? 'has-res' : '')} data-id={r.id}>
        <td>
          <div title={r.uid}>{r.name || <span class="muted">(không rõ tên)</span>}</div>
          {r.phone ? (
            <small title={`Theo số điện thoại ${r.phone}`}>
              📱 {r.phone}
            </small>
          ) : (
            <small title={r.groupName}>
              {r.groupName}
            </small>
          )}
        </td>
        <td class={r.status === 'failed' ? 'err' : r.status === 'accepted' ? 'ok' : undefined} title={r.error || r.message || ''}>
          {statusLabel(r.status)}
          <small>{timeText(r, now)}</small>
        </td>
        <td>{children}</td>
      </tr>
      {r.error && (
        <tr data-wk={r.id} class="job-res">
          <td colSpan={3} class="small muted">
            {r.error}
          </td>
        </tr>
      )}
    </>
  );
}

export function FriendsTab({ account }: { account: Account }) {
  const ui = useUi();
  const id = account.id;
  // null until the list's first answer
  const [list, setList] = useState<FriendRequest[] | null>(null);
  const [listFailure, setListFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState<FriendSettings | null>(null);
  const [edited, setEdited] = useState<FriendSettings | null>(null);
  const [groups, setGroups] = useState<Contact[]>([]);
  const [filter, setFilter] = useState('all');
  const [source, setSource] = useState('');
  const [noGroup, setNoGroup] = useState(false);
  const [acting, setActing] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [armed, setArmed] = useState<Bulk | null>(null);
  const [bulk, setBulk] = useState<FriendsBulkProgress | null>(null);
  const [preview, setPreview] = useState('');
  const latest = useLatest();
  const latestPreview = useLatest();
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(() => {
    const current = latest();
    const fail = (e: unknown) => current() && ui.toast(errorText(e));
    api
      .friendList(id)
      // the same answer again changes nothing: no row is drawn again
      .then((l) => current() && setList((old) => keepRows(old, isArray(l) ? l : [])))
      .catch((e) => {
        if (!current()) return;
        setListFailure(errorText(e));
        fail(e);
      });
    api
      .friendSettings(id)
      .then((s) => {
        if (!current() || !s) return;
        setSaved((old) => keepSame(old, s));
        // only the first load fills the form; later loads keep the user's edits
        setEdited((e) => e ?? s);
      })
      .catch(fail);
    api
      .listContacts(id, 'group')
      .then((c) => current() && setGroups((old) => keepRows(old, sourceGroups(isArray(c) ? (c as Contact[]) : []))))
      .catch(fail);
  }, [id, ui, latest]);

  useEffect(load, [load]);
  useEvent(events.onFriendsChanged, load);
  useEvent(events.onFriendsBulk, (b) => {
    if (!b || b.accountId !== id) return;
    setBulk(b.running ? b : null);
  });

  // Greeting preview, 300 ms after the last change of the form.
  useEffect(() => {
    if (!edited) return;
    const message = edited.message;
    const t = setTimeout(() => {
      const current = latestPreview();
      api
        .friendPreviewMessage(id, message)
        .then((v) => current() && setPreview(String(v ?? '')))
        .catch(() => {});
    }, PREVIEW_MS);
    return () => clearTimeout(t);
  }, [edited, id, latestPreview]);

  useEffect(
    () => () => {
      if (armTimer.current) clearTimeout(armTimer.current);
    },
    [],
  );

  const rows = useMemo(() => list ?? [], [list]);
  const waiting = waitingNote(list !== null, listFailure);
  const ended = useBulkEnd(id);
  // counted again each minute: "today" and the ages follow the clock even
  // when reloads bring the same rows
  const now = useMinute();
  const counts = useMemo(() => friendCounts(rows, now), [rows, now]);
  const shown = useMemo(() => (filter === 'all' ? rows : rows.filter((r) => r.status === filter)), [rows, filter]);
  const failed = useMemo(() => rows.filter((r) => r.status === 'failed'), [rows]);
  const pane = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const key = (i: number) => shown[i].id;
  const span = useWindow(key, shown.length, pane, body, 44);
  const keys = useListKeys(key, shown.length, span, body, { tabs: true });
  const sent = counts.byStatus.sent ?? 0;
  const perDay = edited?.perDay ?? DEFAULT_PER_DAY;
  const bulkRunning = !!bulk;

  /** One row action at a time: every row button waits while it runs. */
  const act = async (key: string, action: () => Promise<unknown>, done: string) => {
    setActing(key);
    try {
      await action();
      ui.toast(done);
    } catch (e) {
      ui.toast(errorText(e));
    } finally {
      setActing(null);
      load();
    }
  };

  const checkAccepted = async () => {
    setChecking(true);
    try {
      const n = Number(await api.friendCheckAccepted(id)) || 0;
      ui.toast(n ? `${n} người vừa chấp nhận kết bạn` : 'Chưa có ai mới chấp nhận');
    } catch (e) {
      ui.toast(errorText(e));
    } finally {
      setChecking(false);
      load();
    }
  };

  const runRecall = async (kind: Bulk) => {
    try {
      if (kind === 'tool') {
        const n = Number(await api.friendRecallToolSent(id)) || 0;
        ui.toast(`Bắt đầu thu hồi ${n} lời mời do tool gửi, theo dõi ở bảng bên dưới`);
      } else {
        ui.toast(recallAllDone(await api.friendRecallAllZalo(id)));
      }
    } catch (e) {
      ui.toast(errorText(e));
    } finally {
      load();
    }
  };

  /** First click arms, a second click within 6 s runs; arming one recall
   *  disarms the other. */
  const clickRecall = (kind: Bulk) => {
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    if (armed === kind) {
      setArmed(null);
      void runRecall(kind);
      return;
    }
    setArmed(kind);
    armTimer.current = setTimeout(() => {
      armTimer.current = null;
      setArmed(null);
    }, ARM_MS);
  };

  const importMembers = () =>
    ui.run(async () => {
      const path = await shell.pickMemberFile();
      if (!path) return;
      const g = groups.find((x) => x.id === source);
      let r;
      try {
        r = await api.friendImport(id, path, g ? g.id : null, g ? g.name : null);
      } catch (e) {
        if (isNoGroupError(errorText(e))) setNoGroup(true);
        throw e;
      }
      setNoGroup(false);
      ui.toast(memberImportDone(r));
      load();
    });

  const importPhones = () =>
    ui.run(async () => {
      const path = await shell.pickPhoneFile();
      if (!path) return;
      ui.toast(phoneImportDone(await api.friendImportPhones(id, path)));
      load();
    });

  const save = () =>
    ui.run(async () => {
      if (!edited) return;
      const refusal = settingsRefusal(edited);
      if (refusal) throw refusal;
      const reply = await api.friendSaveSettings(id, edited);
      // the core answers the settings as it stored them (limits applied)
      const s = reply && typeof reply === 'object' ? reply : edited;
      setSaved(s);
      setEdited(s);
      ui.toast(savedText(s));
    });

  const set = (patch: Partial<FriendSettings>) => setEdited((e) => (e ? { ...e, ...patch } : e));
  const unchanged = sameSettings(edited, saved);

  const actions = (r: FriendRequest) => {
    const busy = acting !== null;
    const mine = acting === r.id;
    return (
      <>
        {(r.status === 'queued' || r.status === 'failed') && (
          <button
            class="small"
            disabled={busy}
            onClick={() => void act(r.id, () => api.friendSendNow(r.id), `Đã gửi lời mời tới ${r.name}`)}
          >
            {mine ? 'Đang gửi…' : 'Gửi ngay'}
          </button>
        )}
        {r.status === 'sent' && (
          <button
            class="small"
            disabled={busy}
            onClick={() => void act(r.id, () => api.friendRecallNow(r.id), `Đã thu hồi lời mời tới ${r.name}`)}
          >
            {mine ? 'Đang thu hồi…' : 'Thu hồi'}
          </button>
        )}
        {(r.status === 'recalled' || r.status === 'skipped') && (
          <button class="small" disabled={busy} onClick={() => void act(r.id, () => api.friendRequeue([r.id]), 'Đã đưa về Chờ gửi')}>
            Gửi lại
          </button>
        )}
        <button class="small" disabled={busy} onClick={() => void act(r.id, () => api.friendDelete([r.id]), 'Đã xoá')}>
          Xoá
        </button>
      </>
    );
  };

  return (
    <div class="split friends-split friends-tab">
      <div class="jobs friends-list" ref={pane}>
        <div class="toolbar status-filter">
          <button class={filter === 'all' ? 'active' : undefined} onClick={() => setFilter('all')}>
            Tất cả{waiting === null && ` ${counts.all}`}
          </button>
          {STATUSES.map(([k, label]) => (
            <button class={filter === k ? 'active' : undefined} data-status={k} onClick={() => setFilter(k)}>
              {label}
              {waiting === null && ` ${counts.byStatus[k] ?? 0}`}
            </button>
          ))}
        </div>
        <div class="toolbar">
          <button
            title="Đọc lại danh sách bạn bè của Zalo và đánh dấu ai đã chấp nhận"
            disabled={checking}
            onClick={() => void checkAccepted()}
          >
            {checking ? 'Đang kiểm tra…' : 'Kiểm tra ai đã chấp nhận'}
          </button>
          {sent > 0 && (
            <button
              class={armed === 'tool' ? 'danger' : undefined}
              data-recall="tool"
              title="Thu hồi lần lượt mọi lời mời do tool gửi đang ở trạng thái Đã gửi (mở hồ sơ từng người)"
              disabled={bulkRunning}
              onClick={() => clickRecall('tool')}
            >
              {armed === 'tool' ? `Bấm lần nữa: thu hồi ${sent} lời mời của tool` : `Thu hồi ${sent} lời mời do tool gửi`}
            </button>
          )}
          <button
            class={armed === 'zalo' ? 'danger' : undefined}
            data-recall="zalo"
            title="Vào Danh bạ → Lời mời kết bạn của Zalo và thu hồi mọi lời mời đang chờ, kể cả lời mời bạn gửi tay"
            disabled={bulkRunning}
            onClick={() => clickRecall('zalo')}
          >
            {armed === 'zalo' ? 'Bấm lần nữa: thu hồi TẤT CẢ trên Zalo' : 'Thu hồi mọi lời mời trên Zalo'}
          </button>
          {failed.length > 0 && (
            <button
              disabled={acting !== null}
              onClick={() =>
                void act(REQUEUE_FAILED, () => api.friendRequeue(failed.map((r) => r.id)), 'Đã đưa các dòng lỗi về Chờ gửi')
              }
            >
              Gửi lại {failed.length} dòng lỗi
            </button>
          )}
          {shown.length > 0 && (
            <button
              class="danger"
              title="Chỉ xoá khỏi danh sách của tool, không thu hồi lời mời trên Zalo"
              disabled={acting !== null}
              onClick={() => {
                const ids = shown.map((r) => r.id);
                void act(DELETE_SHOWN, () => api.friendDelete(ids), `Đã xoá ${ids.length} dòng khỏi danh sách`);
              }}
            >
              {filter === 'all' ? 'Xoá tất cả' : `Xoá ${shown.length} dòng`}
            </button>
          )}
        </div>
        <small class="summary">{waiting ?? summaryText(counts, perDay, saved)}</small>
        {waiting !== null ? (
          <div class="muted empty">{waiting}</div>
        ) : !rows.length ? (
          <div class="muted empty">Chưa có ai. Nhập file thành viên ở cột bên phải để bắt đầu.</div>
        ) : !shown.length ? (
          <div class="muted empty">Không có ai trong mục này.</div>
        ) : (
          <table class="friends-table">
            <thead>
              <tr>
                <th>Tên · nhóm</th>
                <th class="f-st">Trạng thái · thời gian</th>
                <th class="f-act" />
              </tr>
            </thead>
            <tbody ref={body} {...keys.list}>
              <Gap px={span.before} cols={3} />
              {shown.slice(span.start, span.end).map((r) => (
                <FriendRow key={r.id} r={r} act={r.id === keys.active} now={now}>
                  {actions(r)}
                </FriendRow>
              ))}
              <Gap px={span.after} cols={3} />
            </tbody>
          </table>
        )}
      </div>
      <div class="compose">
        <h3>Kết bạn tự động</h3>
        <small>
          Nhập danh sách từ file thành viên nhóm hoặc CSV số điện thoại, tool gửi lời mời lần lượt theo nhịp đã đặt.
        </small>
        <div class="row">
          <button class="primary" onClick={() => void importMembers()}>
            Nhập file thành viên…
          </button>
          <button
            title="CSV có cột số điện thoại (và tên): tìm từng số qua ô tìm kiếm Zalo rồi gửi lời mời"
            onClick={() => void importPhones()}
          >
            📱 Nhập CSV số điện thoại…
          </button>
        </div>
        <small class="list-count">{waiting ?? listCountText(counts)}</small>
        <small>
          <b>Nhập file thành viên:</b> file <b>members_*.csv</b> xuất ở tab Danh bạ → Xuất thành viên nhóm. Lời mời đi qua
          nhóm, người đã là bạn bị bỏ qua.
        </small>
        <small>
          <b>Nhập CSV số điện thoại:</b> file có cột SĐT và tên. Zalo tìm từng số rồi gửi lời mời, kể cả người lạ, tốn hạn
          mức tìm theo số.
        </small>
        {(noGroup || source !== '') && (
          <label>
            File không ghi nhóm, chọn nhóm nguồn rồi nhập lại
            <select class="source-group" value={source} onChange={(e) => setSource((e.target as HTMLSelectElement).value)}>
              <option value="">— chọn nhóm —</option>
              {groups.map((g) => (
                <option value={g.id}>{g.name}</option>
              ))}
            </select>
          </label>
        )}
        {edited && (
          <>
            <div class={edited.enabled ? 'fs-block' : 'fs-block off'}>
              <Toggle checked={edited.enabled} onChange={(v) => set({ enabled: v })} label="Tự động gửi lời mời" />
              <small>
                Gửi lần lượt cho mục "Chờ gửi" khi cửa sổ Zalo đang mở. Giữ nhịp chậm để Zalo không khoá kết bạn.
              </small>
              <div class="row two-col">
                <NumberField field="perDay" value={edited.perDay} set={(v) => set({ perDay: v })} />
                <NumberField field="gapSecs" value={edited.gapSecs} set={(v) => set({ gapSecs: v })} />
              </div>
              <label>
                {'Lời chào (tối đa 150 ký tự; {name}, {me}, {group}, {a|b})'}
                <textarea rows={3} value={edited.message} onInput={(e) => set({ message: (e.target as HTMLTextAreaElement).value })} />
              </label>
              <small class="preview">Xem trước: {preview}</small>
              <label>
                {'Lời chào cho người nhập theo số điện thoại ({name}, {me}, {a|b}; không có nhóm)'}
                <textarea
                  rows={2}
                  value={edited.phoneMessage}
                  onInput={(e) => set({ phoneMessage: (e.target as HTMLTextAreaElement).value })}
                />
              </label>
            </div>
            <div class={edited.autoRecall ? 'fs-block' : 'fs-block off'}>
              <Toggle checked={edited.autoRecall} onChange={(v) => set({ autoRecall: v })} label="Tự động thu hồi" />
              <small>
                Thu hồi lời mời "Đã gửi" không được trả lời, để Zalo còn cho gửi tiếp. Chạy cả khi tắt tự động gửi.
              </small>
              <NumberField
                field="recallDays"
                value={edited.recallDays}
                set={(v) => set({ recallDays: v })}
              />
            </div>
            <div class="row">
              <button class="primary" disabled={unchanged} onClick={() => void save()}>
                Lưu cài đặt
              </button>
              {!unchanged && <small>Có thay đổi chưa lưu</small>}
            </div>
          </>
        )}
      </div>
      <Under>
        {bulk ? (
          <div class="notice bulk-notice">
            {bulkText(bulk)}{' '}
            <button class="small" onClick={() => void api.friendBulkCancel(id).catch(() => {})}>
              Dừng
            </button>
          </div>
        ) : (
          ended && (
            <div class="notice err bulk-notice bulk-end">
              <span class="grow">{bulkEndText(ended)}</span>
              <button class="small" onClick={() => dismissBulkEnd(id)}>
                Đóng
              </button>
            </div>
          )
        )}
      </Under>
    </div>
  );
}
