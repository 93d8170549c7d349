// The "Đăng bài" tab of a Facebook account: tick groups on the left, compose
// one post on the right and queue it for the ticked groups, now or from a
// chosen time, or rehearse it on a single group. The draft is kept in memory
// per account until it is queued.
import { useRef, useState } from 'preact/hooks';
import { api, shell } from '../../api/ops';
import { isArray } from '../../lib/same';
import type { Account } from '../../api/types';
import { clearDrafts, useDraft } from '../../lib/draft';
import { errorText } from '../../lib/errors';
import { wholeRefusal } from '../../lib/numbers';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { ImageList } from '../../ui/ImageList';
import { insertToken, NumberInput, PlaceholderChips, Under } from '../../ui/widgets';
import { GroupRow, GroupRows, openInFacebook, SelectionButtons, useGroupList, useLive } from './GroupList';
import { takeHandover } from './memory';
import {
  analyseTicked,
  unknownPrivacyText,
  gapRange,
  isOtherProfile,
  localDateTime,
  nowSecs,
  SOURCE_LABELS,
  totalMinutes,
  visibleGroups,
  wholeAtLeast,
} from './model';

export const MAX_IMAGES = 10;
const GAP_LABEL = 'Cách nhau giữa mỗi nhóm (phút)';
const JITTER_LABEL = 'Chờ thêm ngẫu nhiên tối đa (phút)';
export const START_LEAD_MS = 120_000;

export interface ComposeTabProps {
  account: Account;
  showFacebook(): void;
  showPosts(): void;
}

/** The confirm text of queueing; `start` is null for "Đăng ngay". */
export function queueConfirmText(
  n: number,
  start: number | null,
  gap: number,
  jitter: number,
  a: { recent: number; skipped: number; toJoin: number; unknown: number },
  now: number = nowSecs(),
): string {
  let s = start === null ? `Đăng ngay vào ${n} nhóm` : `Lên lịch đăng vào ${n} nhóm, bắt đầu ${fmtAbs(Math.max(start, now))}`;
  if (n > 1) s += `, mỗi nhóm cách ${gapRange(gap, jitter)} phút (xong sau khoảng ${totalMinutes(n, gap, jitter)} phút)`;
  if (a.recent > 0) s += `.\n\nLưu ý: ${a.recent} nhóm đã được đăng trong 7 ngày gần đây.`;
  if (a.skipped > 0) s += `\nBỏ qua ${a.skipped} nhóm riêng tư chưa tham gia / không cho đăng.`;
  if (a.toJoin > 0) s += `\n${a.toJoin} nhóm công khai chưa tham gia: tool bấm Tham gia trước khi đăng; nhóm cần duyệt thì bỏ qua.`;
  if (a.unknown > 0) s += `\n${unknownPrivacyText(a.unknown)}`;
  return `${s}?`;
}

export function ComposeTab({ account, showFacebook, showPosts }: ComposeTabProps) {
  const ui = useUi();
  const id = account.id;
  const k = (f: string) => `fbcompose:${id}:${f}`;
  const [handover] = useState(() => takeHandover(id));
  const [picked, setPicked] = useDraft<string[]>(k('picked'), [], handover);
  const [text, setText] = useDraft(k('text'), '');
  const [images, setImages] = useDraft<string[]>(k('images'), []);
  const [startAt, setStartAt] = useDraft(k('startAt'), localDateTime(Date.now() + START_LEAD_MS));
  const [gap, setGap] = useDraft(k('gapMin'), 45);
  const [jitter, setJitter] = useDraft(k('jitterMin'), 20);
  const [groups, , , waiting] = useGroupList(id, ui);
  const [filter, setFilter] = useState('');
  const [source, setSource] = useState('all');
  const [showOther, setShowOther] = useState(false);
  const [action, setAction] = useState<null | 'queue' | 'dry'>(null);
  const live = useLive();
  // What the confirm dialog's answer acts on: the list and ticks of that moment.
  const now = useRef({ groups, picked });
  now.current = { groups, picked };


  const pickedSet = new Set(picked);
  const tickedRows = groups.filter((g) => pickedSet.has(g.id));
  const ticked = tickedRows.length;
  const own = visibleGroups(groups, account, { showOther, source, text: filter }, false);
  const visible = visibleGroups(groups, account, { showOther, source, text: filter });
  const otherCount = groups.filter((g) => isOtherProfile(g, account)).length;
  const analysis = analyseTicked(tickedRows, account);
  const hasContent = text.trim() !== '' || images.length > 0;

  const toggle = (rowId: string) => setPicked(pickedSet.has(rowId) ? picked.filter((x) => x !== rowId) : [...picked, rowId]);

  const openGroup = (url: string) => openInFacebook(ui, id, url, showFacebook);

  const addImages = async () => {
    let paths: string[];
    try {
      paths = await shell.pickImages();
    } catch (e) {
      ui.toast(errorText(e));
      return;
    }
    const next = [...images];
    for (const p of paths) if (!next.includes(p)) next.push(p);
    setImages(next.slice(0, MAX_IMAGES));
  };

  const queue = async (mode: 'now' | 'later') => {
    if (!ticked) return ui.toast('Tích ít nhất một nhóm');
    if (!hasContent) return ui.toast('Nhập nội dung hoặc chọn ảnh');
    const start = mode === 'now' ? nowSecs() : Math.floor(new Date(startAt).getTime() / 1000);
    if (!Number.isFinite(start)) return ui.toast('Giờ bắt đầu không hợp lệ');
    const refusal = wholeRefusal(GAP_LABEL, gap, 1) ?? wholeRefusal(JITTER_LABEL, jitter, 0);
    if (refusal) return ui.toast(refusal);
    const msg = queueConfirmText(ticked, mode === 'now' ? null : start, gap, jitter, analysis);
    if (!(await ui.confirm(msg, { ok: mode === 'now' ? 'Đăng' : 'Lên lịch' }))) return;
    const cur = now.current;
    const ids = cur.groups.filter((g) => cur.picked.includes(g.id)).map((g) => g.id);
    setAction('queue');
    try {
      await ui.run(async () => {
        const r = await api.fbSchedulePosts(id, ids, text, images, start, gap, jitter);
        const n = isArray(r) ? r.length : 0;
        ui.toast(
          mode === 'now'
            ? `Đã xếp ${n} bài, bài đầu đăng trong vài giây (tôn trọng giờ im lặng / hạn mức). Theo dõi ở tab Lịch đăng.`
            : `Đã xếp ${n} bài vào lịch. Theo dõi ở tab Lịch đăng.`,
        );
        setText('');
        setImages([]);
        setPicked([]);
        clearDrafts(`fbcompose:${id}:`);
        showPosts();
      });
    } finally {
      if (live.current) setAction(null);
    }
  };

  const dryRun = async () => {
    if (ticked !== 1) return ui.toast('Thử khô cần đúng một nhóm được tích');
    if (!hasContent) return ui.toast('Nhập nội dung hoặc chọn ảnh');
    const group = tickedRows[0];
    setAction('dry');
    try {
      await ui.run(async () => {
        const r = (await api.fbCreatePost(id, group.id, text, images, true)) as { error?: string | null } | null;
        ui.toast(r?.error || 'Thử khô xong: điền được vào ô soạn bài rồi đóng lại, không đăng.');
      });
    } finally {
      if (live.current) setAction(null);
    }
  };

  const sourceButton = (key: string, label: string) => (
    <button class={source === key ? 'active' : ''} onClick={() => setSource(key)}>
      {label}
    </button>
  );

  const range = gapRange(gap, jitter);

  return (
    <div class="split fb-compose">
      <div class="list">
        <div class="toolbar">
          <div class="seg">
            {sourceButton('all', 'Tất cả')}
            {sourceButton('joined', SOURCE_LABELS.joined)}
            {groups.some((g) => g.source === 'search') && sourceButton('search', SOURCE_LABELS.search)}
            {groups.some((g) => g.source === 'import') && sourceButton('import', SOURCE_LABELS.import)}
          </div>
          <input
            type="text"
            class="grow"
            placeholder="🔍 Lọc theo tên nhóm…"
            value={filter}
            onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
          />
        </div>
        <small class="fb-summary">
          {own.length} nhóm{account.fbProfileName ? ` của "${account.fbProfileName}"` : ' trong danh sách'}
          {` · đã tích ${ticked}`}
          {analysis.skipped > 0 && ` · ${analysis.skipped} sẽ bị bỏ qua`}
          {otherCount > 0 && (
            <label class="inline">
              <input
                type="checkbox"
                checked={showOther}
                onChange={(e) => setShowOther((e.target as HTMLInputElement).checked)}
              />
              hiện cả {otherCount} nhóm của hồ sơ khác
            </label>
          )}
        </small>
        <SelectionButtons visible={visible} ticked={pickedSet} set={(ids) => setPicked([...ids])} />
        <GroupRows
          items={visible}
          id={(g) => g.id}
          tick={toggle}
          row={(g, act) => (
            <GroupRow key={g.id} g={g} account={account} ticked={pickedSet.has(g.id)} act={act} toggle={() => toggle(g.id)} open={() => openGroup(g.url)} />
          )}
        >
          {groups.length === 0 && (
            <li class="empty">
              {waiting ?? 'Chưa có nhóm nào. Sang tab Nhóm để đọc nhóm đã tham gia, tìm theo từ khoá hoặc nhập CSV.'}
            </li>
          )}
          {groups.length > 0 && visible.length === 0 && <li class="empty">Không có nhóm nào khớp bộ lọc.</li>}
        </GroupRows>
      </div>
      <div class="compose">
        <h3>
          Đăng từ "{account.name}" vào {ticked} nhóm
        </h3>
        {account.fbProfileName && (
          <small>
            Đăng dưới tên <b>{account.fbProfileName}</b>
            {account.fbProfileKind === 'page' ? ' (trang)' : ' (cá nhân)'}; muốn đăng dưới tên khác thì chuyển hồ sơ trong tab
            Facebook trước khi lên lịch.
          </small>
        )}
        <textarea
          rows={7}
          placeholder={'Nội dung bài viết. Mỗi dòng là một đoạn.\nDùng {Chào|Hi} để mỗi nhóm một cách viết, {name} = tên nhóm.'}
          value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        />
        <PlaceholderChips
          spintaxTitle="Mỗi nhóm chọn ngẫu nhiên một cách viết, tránh trùng nội dung"
          onInsert={(t) => setText(insertToken(text, t))}
        />
        <div class="images-row">
          <button disabled={images.length >= MAX_IMAGES} onClick={() => void addImages()}>
            🖼 Thêm ảnh ({images.length}/{MAX_IMAGES})
          </button>
          {images.length > 0 && <button onClick={() => setImages([])}>Xoá ảnh ({images.length})</button>}
        </div>
        {images.length > 0 && (
          <ImageList images={images} onChange={setImages} />
        )}
        <div class="row two-col">
          <label>
            {GAP_LABEL}
            <NumberInput min={1} max={1440} value={gap} parse={(t) => wholeAtLeast(t, 1)} onCommit={setGap} />
          </label>
          <label>
            {JITTER_LABEL}
            <NumberInput min={0} max={1440} value={jitter} parse={(t) => wholeAtLeast(t, 0)} onCommit={setJitter} />
          </label>
        </div>
        <label>
          Hẹn giờ bắt đầu (cho nút Lên lịch)
          <input
            type="datetime-local"
            value={startAt}
            onInput={(e) => setStartAt((e.target as HTMLInputElement).value)}
          />
        </label>
        <small class="fb-hint">
          Mỗi nhóm cách nhau {range} phút
          {ticked > 1 ? `; ${ticked} nhóm xong sau khoảng ${totalMinutes(ticked, gap, jitter)} phút` : ''}.
        </small>
        <div class="toolbar">
          <button class="primary" disabled={!ticked || !hasContent || action !== null} onClick={() => void queue('now')}>
            {action === 'queue' ? 'Đang xếp…' : 'Đăng ngay'}
          </button>
          <button disabled={!ticked || !hasContent || action !== null} onClick={() => void queue('later')}>
            Lên lịch
          </button>
          {ticked === 1 && (
            <button
              class="link small"
              title="Điền vào hộp soạn bài của nhóm rồi đóng lại, không đăng"
              disabled={!hasContent || action !== null}
              onClick={() => void dryRun()}
            >
              {action === 'dry' ? 'Đang thử…' : 'Thử khô'}
            </button>
          )}
        </div>
        {/* under the buttons, keeping its room: a reload that changes its lines
            moves no control */}
        <Under>
          {analysis.recent + analysis.skipped + analysis.toJoin + analysis.unknown > 0 && (
            <div class="notice">
              {analysis.recent > 0 && <div>{analysis.recent} nhóm đã được đăng trong 7 ngày gần đây.</div>}
              {analysis.skipped > 0 && (
                <div>
                  {analysis.skipped} nhóm sẽ bị bỏ qua (riêng tư chưa tham gia / không cho đăng
                  {analysis.other > 0 ? ` / ${analysis.other} đọc dưới hồ sơ khác` : ''}).
                </div>
              )}
              {analysis.toJoin > 0 && (
                <div>{analysis.toJoin} nhóm công khai chưa tham gia: tool bấm Tham gia trước khi đăng, cần duyệt thì bỏ qua.</div>
              )}
              {analysis.unknown > 0 && <div>{unknownPrivacyText(analysis.unknown)}</div>}
            </div>
          )}
        </Under>
        <small>
          Bài được đăng lần lượt trong webview Facebook của tài khoản, tôn trọng giờ im lặng và hạn mức bài mỗi ngày ở Cài
          đặt (mặc định 50 bài/ngày, tài khoản mới nên hạ xuống). Một nhóm không nên quá một bài mỗi tuần. Nội dung đang
          soạn được giữ khi bạn chuyển tab.
        </small>
      </div>
    </div>
  );
}
