// The "Nhóm" tab of a Facebook account: the account's group list on the left
// (or the results of a keyword search), and on the right the ways to fill it
// (read the joined groups, search, CSV) or the ticked groups with their actions.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, events, shell } from '../../api/ops';
import { isArray } from '../../lib/same';
import type { Account, EnrichProgress } from '../../api/types';
import { errorText } from '../../lib/errors';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useEvent } from '../../ui/hooks';
import { fileName } from '../../ui/ImageList';
import { rowOf, toggleIn } from '../../ui/windowed';
import { GroupRow, GroupRows, openInFacebook, RowAct, SelectionButtons, useGroupList, useLive } from './GroupList';
import { getSearch, setHandover, setSearch, type SearchEntry, type SearchOutcome } from './memory';
import {
  groupCounts,
  isOtherProfile,
  lacksDetails,
  PRIVACY,
  SOURCE_LABELS,
  visibleGroups,
  type FbGroup,
  type FoundGroup,
  type GroupAddResult,
} from './model';

type Action = null | 'sync' | 'enrich' | 'add' | 'csv' | 'remove';

export const SEARCH_LIMITS = [30, 60, 100];

export interface GroupsTabProps {
  account: Account;
  showFacebook(): void;
  showCompose(): void;
}

/** Text of a search that ended, shown only when a tab is open for it. */
function searchMessage(keyword: string, o: SearchOutcome): string {
  if (!o.ok) return o.error;
  return o.results.length
    ? `Tìm được ${o.results.length} nhóm cho "${keyword}". Tích rồi bấm "Thêm vào danh sách".`
    : `Facebook không trả về nhóm nào cho "${keyword}".`;
}

/** Starts a search for the account; the outcome lands in the search memory
 *  whether or not a tab is still open. */
function startSearch(accountId: string, keyword: string, limit: number): Promise<SearchOutcome> {
  const pending = (async (): Promise<SearchOutcome> => {
    try {
      const r = await api.fbSearchGroups(accountId, keyword, limit);
      const results = isArray(r) ? (r as FoundGroup[]) : [];
      let listed: FbGroup[] = [];
      try {
        const l = await api.fbListGroups(accountId);
        listed = isArray(l) ? (l as FbGroup[]) : [];
      } catch {
        // counted as an empty list: no result is taken as already listed
      }
      const known = new Set(listed.map((g) => g.fbId));
      const ticks = results.filter((g) => g.privacy !== 'private' && !known.has(g.fbId)).map((g) => g.fbId);
      setSearch(accountId, { keyword, results, ticks, pending: null, error: null });
      return { ok: true, results };
    } catch (e) {
      const error = errorText(e);
      setSearch(accountId, { keyword, results: null, ticks: [], pending: null, error });
      return { ok: false, error };
    }
  })();
  setSearch(accountId, { keyword, results: null, ticks: [], pending, error: null });
  return pending;
}

export function GroupsTab({ account, showFacebook, showCompose }: GroupsTabProps) {
  const ui = useUi();
  const id = account.id;
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [pane, setPane] = useState<'add' | 'picked'>('add');
  const [action, setAction] = useState<Action>(null);
  const [source, setSource] = useState('all');
  const [filter, setFilter] = useState('');
  const [showOther, setShowOther] = useState(false);
  const [limit, setLimit] = useState(100);
  const [search, setSearchState] = useState<SearchEntry>(() => getSearch(id));
  const [keyword, setKeyword] = useState(() => getSearch(id).keyword);
  const [progress, setProgress] = useState<EnrichProgress | null>(null);
  const live = useLive();
  const [groups, setGroups, load, waiting] = useGroupList(id, ui);
  const menu = useRef<HTMLDetailsElement>(null);

  const remember = useCallback(
    (patch: Partial<SearchEntry>) => {
      const next = setSearch(id, patch);
      if (live.current) setSearchState(next);
    },
    [id],
  );

  /** Shows the recorded search error and forgets it: it is shown once. */
  const showError = useCallback(
    (error: string) => {
      ui.toast(error);
      if (getSearch(id).error === error) setSearchState(setSearch(id, { error: null }));
    },
    [id, ui],
  );

  /** Follows a search to its end and reports it while the tab is open. */
  const follow = useCallback(
    (pending: Promise<SearchOutcome>, kw: string) => {
      void pending.then((o) => {
        if (!live.current) return;
        setSearchState(getSearch(id));
        if (o.ok) ui.toast(searchMessage(kw, o));
        else showError(o.error);
      });
    },
    [id, ui, showError],
  );

  useLayoutEffect(() => {
    const s = getSearch(id);
    if (s.pending) follow(s.pending, s.keyword);
    else if (s.error) showError(s.error);
  }, [id, follow, showError]);
  useEvent(events.onFbEnrichProgress, (e: EnrichProgress) => {
    if (!e || e.accountId !== id) return;
    setProgress(Number(e.done) < Number(e.total) ? e : null);
  });

  /** Runs one action of the tab: sets it, shows a failure, clears it. */
  const act = async (a: Exclude<Action, null>, body: () => Promise<void>) => {
    setAction(a);
    try {
      await ui.run(body);
    } finally {
      if (live.current) setAction(null);
    }
  };

  const filt = { showOther, source, text: filter };
  const visible = visibleGroups(groups, account, filt);
  const counts = groupCounts(groups, account);
  const tickedRows = groups.filter((g) => ticked.has(g.id));
  const missing = groups.filter(lacksDetails).length;
  const notJoinedRows = groups.filter((g) => g.source !== 'joined');
  const searching = !!search.pending;
  const showResults = searching || search.results !== null;

  const toggle = (rowId: string) => setTicked((t) => toggleIn(t, rowId));

  const openGroup = (url: string) => openInFacebook(ui, id, url, showFacebook);

  // ---- reading from Facebook --------------------------------------------------

  const sync = () =>
    act('sync', async () => {
      const r = await api.fbSyncGroups(id);
      const list = isArray(r) ? (r as FbGroup[]) : [];
      if (live.current) setGroups(list);
      ui.toast(`Đã đọc ${list.filter((g) => g.source === 'joined').length} nhóm đã tham gia từ Facebook.`);
    });

  const enrich = () =>
    act('enrich', async () => {
      try {
        const n = Number(await api.fbEnrichGroups(id, []));
        ui.toast(n ? `Đã đọc thông tin ${n} nhóm.` : 'Không có nhóm nào cần đọc thêm.');
      } finally {
        if (live.current) setProgress(null);
      }
    });

  // ---- search -------------------------------------------------------------------

  const doSearch = () => {
    const kw = keyword.trim();
    if (!kw) {
      ui.toast('Nhập từ khoá tìm nhóm');
      return;
    }
    if (getSearch(id).pending) return;
    const pending = startSearch(id, kw, limit);
    setSearchState(getSearch(id));
    follow(pending, kw);
  };

  const setResultTicks = (ticks: string[]) => remember({ ticks });
  const results = search.results ?? [];
  const needle = filter.trim().toLowerCase();
  const shownResults = needle ? results.filter((g) => (g.name ?? '').toLowerCase().includes(needle)) : results;
  const resultTicks = new Set(search.ticks);
  const flip = (fbId: string) => setResultTicks(resultTicks.has(fbId) ? search.ticks.filter((x) => x !== fbId) : [...search.ticks, fbId]);
  const listedFbIds = new Set(groups.map((g) => g.fbId));

  const addResults = () => {
    const picked = results.filter((g) => resultTicks.has(g.fbId));
    if (!picked.length) {
      ui.toast('Tích ít nhất một nhóm trong kết quả');
      return;
    }
    return act('add', async () => {
      const r = (await api.fbAddGroups(id, picked)) as GroupAddResult;
      load();
      remember({ ticks: [] });
      setTicked((t) => new Set([...t, ...(r?.ids ?? [])]));
      setPane('picked');
      const x = Number(r?.found ?? 0) - Number(r?.added ?? 0);
      ui.toast(`Đã thêm ${r?.added ?? 0} nhóm mới vào danh sách${x !== 0 ? ` (${x} nhóm đã có)` : ''}.`);
    });
  };

  // ---- files --------------------------------------------------------------------

  /** A picked path, or null when the picker was cancelled or failed. */
  const pick = async (picker: () => Promise<string | null>): Promise<string | null> => {
    try {
      return (await picker()) || null;
    } catch (e) {
      ui.toast(errorText(e));
      return null;
    }
  };

  const importCsv = async () => {
    const file = await pick(shell.pickCsv);
    if (!file) return;
    await act('csv', async () => {
      const r = (await api.fbImportGroups(id, file)) as GroupAddResult;
      setSource('import');
      setTicked((t) => new Set([...t, ...(r?.ids ?? [])]));
      setPane('picked');
      ui.toast(`Đọc được ${r?.found ?? 0} nhóm trong file, ${r?.added ?? 0} nhóm mới; đã tích sẵn.`);
    });
  };

  const exportCsv = async () => {
    const out = await pick(shell.pickDirectory);
    if (!out) return;
    const rows = groups.length;
    await act('csv', async () => {
      const path = String(await api.fbExportGroups(id, out));
      ui.toast(`Đã xuất ${rows} nhóm ra ${fileName(path)}`);
      shell.revealInDir(path).catch(() => {});
    });
  };

  // ---- removing and leaving -----------------------------------------------------

  const remove = async (rows: FbGroup[], label: string) => {
    if (!rows.length) {
      ui.toast('Chưa tích nhóm nào');
      return;
    }
    const j = rows.filter((g) => g.source === 'joined').length;
    let msg = `Xoá ${rows.length} nhóm ${label} khỏi danh sách?`;
    if (j > 0) msg += `\n${j} nhóm trong đó là nhóm đã tham gia: lần "Đọc từ Facebook" sau sẽ xuất hiện lại.`;
    if (!(await ui.confirm(msg, { ok: 'Xoá', danger: true }))) return;
    await act('remove', async () => {
      const gone: string[] = [];
      try {
        for (const g of rows) {
          await api.fbDeleteGroup(id, g.id);
          gone.push(g.id);
        }
      } finally {
        setTicked((t) => new Set([...t].filter((x) => !gone.includes(x))));
      }
      ui.toast(`Đã xoá ${rows.length} nhóm khỏi danh sách`);
    });
  };

  const leave = async () => {
    const rows = tickedRows.filter((g) => g.joined && !isOtherProfile(g, account));
    if (!rows.length) {
      ui.toast('Trong các nhóm đã tích không có nhóm nào đang tham gia dưới hồ sơ này');
      return;
    }
    const lines = [`Rời ${rows.length} nhóm trên Facebook?`, ...rows.slice(0, 5).map((g) => `• ${g.name}`)];
    if (rows.length > 5) lines.push(`… và ${rows.length - 5} nhóm nữa`);
    lines.push('', 'Mỗi nhóm mất vài giây; rời xong muốn vào lại phải xin tham gia như người mới.');
    if (!(await ui.confirm(lines.join('\n'), { ok: 'Rời nhóm', danger: true }))) return;
    await act('remove', async () => {
      let left = 0;
      for (const g of rows) {
        try {
          const r = (await api.fbLeaveGroup(id, g.id, false)) as { left?: boolean } | null;
          if (r?.left === true) left++;
        } catch (e) {
          ui.toast(`${g.name}: ${errorText(e)}`);
        }
      }
      ui.toast(`Đã rời ${left}/${rows.length} nhóm`);
    });
  };

  const compose = () => {
    if (!tickedRows.length) {
      ui.toast('Tích ít nhất một nhóm');
      return;
    }
    setHandover(id, tickedRows.map((g) => g.id));
    showCompose();
  };

  const closeMenu = () => menu.current?.removeAttribute('open');

  // ---- views --------------------------------------------------------------------

  const listView = (
    <div class="list fb-groups">
      <div class="toolbar">
        <div class="seg">
          <button class={source === 'all' ? 'active' : ''} onClick={() => setSource('all')}>
            Tất cả
          </button>
          <button class={source === 'joined' ? 'active' : ''} onClick={() => setSource('joined')}>
            {SOURCE_LABELS.joined}
          </button>
          {counts.found > 0 && (
            <button class={source === 'search' ? 'active' : ''} onClick={() => setSource('search')}>
              {SOURCE_LABELS.search} ({counts.found})
            </button>
          )}
          {groups.some((g) => g.source === 'import') && (
            <button class={source === 'import' ? 'active' : ''} onClick={() => setSource('import')}>
              {SOURCE_LABELS.import} ({groups.filter((g) => g.source === 'import').length})
            </button>
          )}
        </div>
        <input
          type="text"
          class="grow"
          placeholder="🔍 Lọc theo tên hoặc ID nhóm…"
          value={filter}
          onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
        />
        <details class="menu" ref={menu}>
          <summary title="Thêm">⋯</summary>
          <div class="menu-items">
            <button
              disabled={!groups.length}
              title="Xuất danh sách nhóm (tên, link, quyền riêng tư, đã tham gia…) ra file CSV"
              onClick={() => {
                closeMenu();
                void exportCsv();
              }}
            >
              📄 Xuất danh sách ra CSV…
            </button>
            {notJoinedRows.length > 0 && (
              <button
                class="danger"
                onClick={() => {
                  closeMenu();
                  void remove(notJoinedRows, 'tìm được / từ file');
                }}
              >
                Xoá tất cả {notJoinedRows.length} nhóm tìm được / từ file
              </button>
            )}
          </div>
        </details>
      </div>
      <small class="fb-summary">
        {counts.joined} đã tham gia
        {counts.found > 0 && ` · ${counts.found} tìm được`}
        {counts.fromFile > 0 && ` · ${counts.fromFile} từ file`}
        {` · đã tích ${tickedRows.length}`}
        {counts.lastRead ? ` · đọc lúc ${fmtAbs(counts.lastRead)}` : ' · chưa đọc từ Facebook'}
        {account.fbProfileName &&
          ` · hồ sơ đang dùng: ${account.fbProfileName}${account.fbProfileKind === 'page' ? ' (trang)' : ''}`}
        {counts.other > 0 && (
          <>
            {` · ${counts.other} nhóm đọc dưới hồ sơ khác `}
            <label class="inline">
              <input
                type="checkbox"
                checked={showOther}
                onChange={(e) => setShowOther((e.target as HTMLInputElement).checked)}
              />
              hiện cả nhóm của hồ sơ khác
            </label>
          </>
        )}
      </small>
      <SelectionButtons visible={visible} ticked={ticked} set={setTicked} />
      <GroupRows
        items={visible}
        id={(g) => g.id}
        tick={toggle}
        row={(g, act) => (
          <GroupRow key={g.id} g={g} account={account} ticked={ticked.has(g.id)} act={act} toggle={() => toggle(g.id)} open={() => openGroup(g.url)}>
            <RowAct title="Xoá khỏi danh sách" danger onClick={() => void remove([g], `"${g.name}"`)}>
              ✕
            </RowAct>
          </GroupRow>
        )}
      >
        {groups.length === 0 && (
          <li class="empty">{waiting ?? 'Chưa có nhóm nào. Thêm nhóm bằng một trong ba cách ở bên phải.'}</li>
        )}
        {groups.length > 0 && visible.length === 0 && <li class="empty">Không có nhóm nào khớp bộ lọc.</li>}
      </GroupRows>
    </div>
  );

  // a group is called public or private only when it is known to be
  const pub = results.filter((g) => g.privacy === 'public').length;
  const priv = results.filter((g) => g.privacy === 'private').length;
  const unsure = results.length - pub - priv;
  const already = results.filter((g) => listedFbIds.has(g.fbId)).length;
  const resultsView = (
    <div class="list fb-results">
      <div class="toolbar">
        <button
          title="Đóng kết quả, quay về danh sách nhóm"
          onClick={() => remember({ results: null, ticks: [], error: null })}
        >
          ← Danh sách nhóm
        </button>
        <b>
          Kết quả "{search.keyword}"{results.length > 0 ? ` (${results.length})` : ''}
        </b>
        {results.length > 0 && (
          <>
            <button
              class="small"
              title="Tích các nhóm công khai đang hiện"
              onClick={() =>
                setResultTicks([
                  ...new Set([...search.ticks, ...shownResults.filter((g) => g.privacy !== 'private').map((g) => g.fbId)]),
                ])
              }
            >
              Chọn công khai
            </button>
            <button
              class="small"
              disabled={shownResults.every((g) => resultTicks.has(g.fbId))}
              onClick={() => setResultTicks([...new Set([...search.ticks, ...shownResults.map((g) => g.fbId)])])}
            >
              Chọn hết
            </button>
            <button class="small" disabled={!search.ticks.length} onClick={() => setResultTicks([])}>
              Bỏ chọn
            </button>
            <button class="primary" disabled={action !== null || !search.ticks.length} onClick={() => void addResults()}>
              {action === 'add'
                ? 'Đang thêm…'
                : `Thêm${search.ticks.length ? ` ${search.ticks.length}` : ''} nhóm vào danh sách`}
            </button>
          </>
        )}
      </div>
      <input
        type="text"
        placeholder="🔍 Lọc kết quả theo tên…"
        value={filter}
        onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
      />
      <small>
        {searching
          ? 'Đang tìm trên Facebook… bạn có thể sang tab khác, kết quả vẫn về đây.'
          : `${results.length} kết quả · ${pub} công khai · ${priv} riêng tư${unsure ? ` · ${unsure} chưa rõ` : ''} · ${already} đã có trong danh sách · đã tích ${search.ticks.length}`}
      </small>
      <GroupRows
        items={shownResults}
        id={(g) => g.fbId}
        tick={flip}
        row={(g, act) => {
          const sel = resultTicks.has(g.fbId);
          return (
            <li key={g.fbId} {...rowOf(g.fbId, sel, act)} onClick={() => flip(g.fbId)}>
              <input type="checkbox" checked={sel} onClick={(e) => e.stopPropagation()} onChange={() => flip(g.fbId)} />
              <span class="row-body">
                <span class="name" title={g.name}>
                  {g.name}
                </span>
                {PRIVACY[g.privacy ?? ''] && <span class="tag">{PRIVACY[g.privacy!]}</span>}
                {g.members && <span class="tag">{g.members} tv</span>}
                {g.joined && <span class="tag">đã tham gia</span>}
                {listedFbIds.has(g.fbId) && <span class="tag">đã có</span>}
              </span>
              <RowAct title="Mở trang nhóm trong tab Facebook" onClick={() => openGroup(g.url)}>
                ↗
              </RowAct>
            </li>
          );
        }}
      >
        {!searching && search.results !== null && results.length === 0 && (
          <li class="empty">Facebook không trả về nhóm nào. Thử từ khoá khác, ngắn hơn hoặc không dấu.</li>
        )}
        {results.length > 0 && shownResults.length === 0 && <li class="empty">Không có kết quả nào khớp bộ lọc.</li>}
      </GroupRows>
    </div>
  );

  const addPane = (
    <>
      <h3>Nhóm bạn đã tham gia</h3>
      <button
        class="primary"
        title="Đọc lại danh sách nhóm bạn đã tham gia từ Facebook"
        disabled={action !== null}
        onClick={() => void sync()}
      >
        {action === 'sync' ? (
          <>
            <span class="spin">⟳</span> Đang đọc…
          </>
        ) : (
          'Đọc từ Facebook'
        )}
      </button>
      <p class="small muted">
        {counts.joined} nhóm
        {counts.lastRead ? `, đọc lúc ${fmtAbs(counts.lastRead)}` : ', chưa đọc lần nào'}. Tool mở trang "Nhóm của bạn" trong
        webview và cuộn hết danh sách; trang đó chỉ có tên nhóm.
      </p>
      {(missing > 0 || action === 'enrich') && (
        <div class="fb-details">
          <button
            title="Mở từng trang nhóm để đọc công khai / riêng tư và số thành viên; mỗi nhóm vài giây"
            disabled={action !== null}
            onClick={() => void enrich()}
          >
            {action === 'enrich'
              ? progress
                ? `Đang đọc ${progress.done + 1}/${progress.total}: ${[...(progress.name ?? '')].slice(0, 24).join('')}…`
                : 'Đang đọc…'
              : `ⓘ Đọc chi tiết ${missing} nhóm thiếu thông tin`}
          </button>
          <p class="small muted">
            Lấy công khai / riêng tư và số thành viên cho các nhóm chưa có, mỗi nhóm mất vài giây vì phải mở trang nhóm.
          </p>
        </div>
      )}
      <h3>Tìm theo từ khoá</h3>
      <div class="row">
        <input
          type="text"
          class="grow"
          placeholder="vd: spa hà nội"
          value={keyword}
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            setKeyword(v);
            remember({ keyword: v });
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') doSearch();
          }}
        />
        <select
          class="search-limit"
          title="Số kết quả tối đa (nhiều nhất 100)"
          value={String(limit)}
          onChange={(e) => setLimit(Number((e.target as HTMLSelectElement).value))}
        >
          {SEARCH_LIMITS.map((n) => (
            <option value={String(n)}>tối đa {n}</option>
          ))}
        </select>
      </div>
      <button disabled={searching || !keyword.trim()} onClick={doSearch}>
        {searching ? 'Đang tìm…' : 'Tìm nhóm'}
      </button>
      <p class="small muted">Kết quả hiện bên trái để tích và thêm. Nhóm công khai chưa có trong danh sách được tích sẵn.</p>
      <h3>Từ file</h3>
      <div class="row">
        <button
          title="File CSV có cột URL / ID / Tên, hoặc văn bản mỗi dòng một link nhóm"
          disabled={action !== null}
          onClick={() => void importCsv()}
        >
          📥 Nhập CSV…
        </button>
        <button title="Xuất danh sách hiện có ra CSV" disabled={action !== null || !groups.length} onClick={() => void exportCsv()}>
          📄 Xuất CSV…
        </button>
      </div>
      <p class="small muted">Nhập xong các nhóm mới được tích sẵn; xuất ra để chỉnh hoặc dùng lại cho tài khoản khác.</p>
    </>
  );

  const joinedTicked = tickedRows.filter((g) => g.joined).length;
  const notJoined = (privacy: string) => tickedRows.filter((g) => !g.joined && g.privacy === privacy).length;
  const unsureTicked = tickedRows.length - joinedTicked - notJoined('public') - notJoined('private');
  const pickedPane = (
    <>
      <h3>Đã tích {tickedRows.length} nhóm</h3>
      {tickedRows.length > 0 && (
        <small>
          {joinedTicked} đã tham gia · {notJoined('public')} công khai chưa tham gia · {notJoined('private')} riêng tư chưa tham gia
          {unsureTicked > 0 && ` · ${unsureTicked} chưa rõ công khai hay riêng tư`}
        </small>
      )}
      <button class="primary" disabled={!tickedRows.length} onClick={compose}>
        ✍ Soạn bài cho{tickedRows.length ? ` ${tickedRows.length}` : ''} nhóm này
      </button>
      <p class="small muted">Sang tab Đăng bài với các nhóm này đã được tích; bạn soạn nội dung và chọn giờ ở đó.</p>
      <button
        class="danger"
        disabled={!tickedRows.length || action !== null}
        onClick={() => void remove(tickedRows, 'đã tích')}
      >
        Xoá {tickedRows.length} nhóm khỏi danh sách
      </button>
      <button
        class="danger"
        title="Rời nhóm trên Facebook (bấm Đã tham gia → Rời nhóm cho từng nhóm)"
        disabled={!joinedTicked || action !== null}
        onClick={() => void leave()}
      >
        Rời {joinedTicked} nhóm trên Facebook
      </button>
      <p class="small muted">
        Rời nhóm là thao tác thật trên Facebook; dòng nhóm vẫn ở lại danh sách với nhãn "chưa tham gia".
      </p>
      <p class="small muted">
        Nhóm đã tham gia xoá xong sẽ quay lại ở lần "Đọc từ Facebook" sau, vì danh sách đó lấy từ Facebook.
      </p>
      <button disabled={!ticked.size} onClick={() => setTicked(new Set())}>
        Bỏ tích tất cả
      </button>
    </>
  );

  return (
    <div class="split">
      {showResults ? resultsView : listView}
      <div class="compose">
        <div class="seg action-seg">
          <button class={pane === 'add' ? 'active' : ''} onClick={() => setPane('add')}>
            Thêm nhóm
          </button>
          <button class={pane === 'picked' ? 'active' : ''} onClick={() => setPane('picked')}>
            Đã tích ({tickedRows.length})
          </button>
        </div>
        {pane === 'add' ? addPane : pickedPane}
      </div>
    </div>
  );
}
