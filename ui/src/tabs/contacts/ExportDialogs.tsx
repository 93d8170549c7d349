// The two export dialogs shown inside the contacts tab's right pane: one
// frame (folder, options, start and cancel, progress, results) and one runner.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { api, events, shell } from '../../api/ops';
import type { Account, Contact, ConversationExportResult, MembersExportResult } from '../../api/types';
import { errorText } from '../../lib/errors';
import { wholeRefusal } from '../../lib/numbers';
import { percent } from '../../lib/progress';
import { storageGet, storageSet } from '../../lib/storage';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useEvent } from '../../ui/hooks';

interface Progress {
  phase: string;
  done: number;
  total: number;
  note?: string | null;
}

type Outcome = { target: Contact; result: Record<string, unknown> } | { target: Contact; error: string };

interface FrameSpec {
  title: string;
  unit: string;
  description: ComponentChildren;
  options: ComponentChildren;
  note?: ComponentChildren;
  startLabel: string;
  /** A typed option the command cannot take, told before anything starts. */
  refusal?(): string | null;
  starting: Progress;
  phaseText(p: Progress): string;
  exportOne(t: Contact, dir: string): Promise<Record<string, unknown>>;
  cancel(): Promise<unknown>;
  summary(n: number, total: number, cancelled: boolean): string;
  resultLine(r: Record<string, unknown>): ComponentChildren;
  pathKey: 'html' | 'csv';
  openLabel: string;
}

function useRunner(spec: FrameSpec, targets: Contact[]) {
  const ui = useUi();
  const [dir, setDir] = useState(storageGet('export_dir') ?? '');
  const [busy, setBusy] = useState(false);
  const [current, setCurrent] = useState<Contact | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [results, setResults] = useState<Outcome[]>([]);
  const cancelled = useRef(false);

  const pick = () =>
    ui.run(async () => {
      const d = await shell.pickFolder();
      if (d) {
        setDir(d);
        storageSet('export_dir', d);
      }
    });

  const start = async () => {
    if (!dir) {
      ui.toast('Chọn thư mục lưu');
      return;
    }
    const refusal = spec.refusal?.() ?? null;
    if (refusal) {
      ui.toast(refusal);
      return;
    }
    setBusy(true);
    setResults([]);
    cancelled.current = false;
    let n = 0;
    for (const t of targets) {
      if (cancelled.current) break;
      setCurrent(t);
      setProgress(spec.starting);
      try {
        const result = await spec.exportOne(t, dir);
        setResults((r) => [...r, { target: t, result }]);
        n++;
      } catch (e) {
        setResults((r) => [...r, { target: t, error: errorText(e) }]);
      }
    }
    setBusy(false);
    setCurrent(null);
    setProgress(null);
    ui.toast(spec.summary(n, targets.length, cancelled.current));
  };

  const cancel = () => {
    cancelled.current = true;
    spec.cancel().catch(() => {});
  };
  return { dir, pick, busy, current, progress, setProgress, results, start, cancel };
}

function Frame({ spec, targets, run }: { spec: FrameSpec; targets: Contact[]; run: ReturnType<typeof useRunner> }) {
  const ui = useUi();
  const heading =
    targets.length === 1 ? `${spec.title} "${targets[0].name}"` : `${spec.title} (${targets.length} ${spec.unit}, lần lượt)`;
  const p = run.progress;
  return (
    <div class="export-frame">
      <h3>{heading}</h3>
      <small>{spec.description}</small>
      <label>
        Thư mục lưu
        <div class="row">
          <input type="text" readOnly value={run.dir} placeholder="Chưa chọn…" onClick={run.pick} />
          <button onClick={run.pick}>Chọn…</button>
        </div>
      </label>
      {spec.options}
      <div class="row">
        <button class="primary" disabled={run.busy || !targets.length || !run.dir} onClick={run.start}>
          {run.busy ? 'Đang xuất…' : spec.startLabel}
        </button>
        {run.busy && <button onClick={run.cancel}>Huỷ</button>}
      </div>
      {spec.note}
      {p && (
        <div class="export-progress">
          <div>
            {targets.length > 1 && run.current ? `${run.current.name}: ` : ''}
            {spec.phaseText(p)}
          </div>
          {p.total > 0 && (
            <div class="bar">
              <span class="bar-done" style={{ width: `${percent(p.done, p.total)}%` }} />
            </div>
          )}
        </div>
      )}
      {run.results.map((o) =>
        'error' in o ? (
          <div class="notice err">
            {o.target.name}: {o.error}
          </div>
        ) : (
          <div class="export-result">
            <div>
              <b>{o.target.name}</b>
              {spec.resultLine(o.result)}
            </div>
            <div class="ellipsis small" title={String(o.result[spec.pathKey] ?? '')}>
              {String(o.result[spec.pathKey] ?? '')}
            </div>
            <div class="row">
              <button class="primary small" onClick={() => ui.run(() => shell.openFile(String(o.result[spec.pathKey])))}>
                {spec.openLabel}
              </button>
              <button class="small" onClick={() => ui.run(() => shell.revealInDir(String(o.result[spec.pathKey])))}>
                Mở thư mục
              </button>
            </div>
          </div>
        ),
      )}
    </div>
  );
}

const num = (v: unknown) => Number(v) || 0;

/** The message limit sent for a typed value: whole, at least 1. */
const MAX_MESSAGES_LABEL = 'Tối đa số tin (mới nhất)';

export function maxMessagesOf(typed: string | number): number {
  return Math.max(1, Math.floor(Number(typed)) || 1);
}

export function conversationPhaseText(p: Progress): string {
  if (p.note) return p.note;
  if (p.phase === 'load') return p.total ? `Đã tải ${p.total} tin…` : 'Đang tải lịch sử tin nhắn…';
  if (p.phase === 'images') return `Đang lưu ảnh ${p.done}/${p.total}…`;
  if (p.phase === 'write') return 'Đang ghi file…';
  return 'Xong';
}

export function membersPhaseText(p: Progress): string {
  if (p.phase === 'done') return 'Đang ghi file…';
  return (p.phase === 'ids' ? 'Đang đọc tên và ID' : 'Đang đọc tên') + (p.total ? ` ${p.done}/${p.total} thành viên…` : '…');
}

export function ConversationExport({ account, targets }: { account: Account; targets: Contact[] }) {
  const [max, setMax] = useState<string>('2000');
  const [images, setImages] = useState(true);
  const spec: FrameSpec = {
    title: 'Xuất hội thoại',
    unit: 'hội thoại',
    description: (
      <>
        Chọn bạn bè hoặc nhóm ở danh sách bên trái. Tool mở hội thoại trong cửa sổ Zalo, cuộn lên để tải lịch sử, rồi lưu
        thành<b>conversation.html</b> (xem như khung chat, có ảnh) trong một thư mục con cho mỗi hội thoại. Ảnh lưu ở{' '}
        <b>images/</b>. Không thao tác trong Zalo khi đang xuất.
      </>
    ),
    options: (
      <>
        <label>
          {MAX_MESSAGES_LABEL}
          <input
            type="number"
            min={1}
            max={50000}
            value={max}
            onInput={(e) => setMax((e.target as HTMLInputElement).value)}
            onChange={(e) => setMax(String(maxMessagesOf((e.target as HTMLInputElement).value)))}
          />
        </label>
        <small>Hội thoại dài tải lâu hơn: chừng 40 tin mỗi 2 giây.</small>
        <label class="inline">
          <input type="checkbox" checked={images} onChange={(e) => setImages((e.target as HTMLInputElement).checked)} />
          Lưu cả ảnh trong hội thoại
        </label>
      </>
    ),
    startLabel: targets.length > 1 ? `Xuất ${targets.length} hội thoại` : 'Xuất hội thoại',
    refusal: () => wholeRefusal(MAX_MESSAGES_LABEL, maxMessagesOf(max), 1),
    starting: { phase: 'load', done: 0, total: 0, note: 'Đang mở cửa sổ Zalo…' },
    phaseText: conversationPhaseText,
    exportOne: (t, dir) =>
      api.exportConversation(account.id, t.id, t.name, dir, maxMessagesOf(max), images) as Promise<
        ConversationExportResult & Record<string, unknown>
      >,
    cancel: () => api.cancelExport(),
    summary: (n, total, c) => (c ? `Đã dừng sau ${n} hội thoại` : `Đã xuất ${n}/${total} hội thoại`),
    resultLine: (r) => (
      <>
        {` · ${num(r.messages)} tin nhắn`}
        {num(r.images) > 0 && `, ${num(r.images)} ảnh`}
        {num(r.failedImages) > 0 && <span class="err">, {num(r.failedImages)} ảnh lỗi</span>}
        {r.firstTs != null && r.lastTs != null && (
          <small>
            {' '}
            · từ {fmtAbs(Math.floor(num(r.firstTs) / 1000))} đến {fmtAbs(Math.floor(num(r.lastTs) / 1000))}
          </small>
        )}
      </>
    ),
    pathKey: 'html',
    openLabel: 'Mở conversation.html',
  };
  const run = useRunner(spec, targets);
  useEvent(events.onExportProgress, (p) => {
    if (run.busy && p) run.setProgress(p);
  });
  return <Frame spec={spec} targets={targets} run={run} />;
}

export function MembersExport({ account, targets }: { account: Account; targets: Contact[] }) {
  const [withIds, setWithIds] = useState(true);
  const groups = targets.filter((t) => t.kind === 'group');
  const skipped = targets.length - groups.length;
  const spec: FrameSpec = {
    title: 'Xuất thành viên nhóm',
    unit: 'nhóm',
    description: (
      <>
        Chọn nhóm ở danh sách bên trái. Tool mở nhóm trong cửa sổ Zalo, đọc danh sách thành viên rồi lưu file
        <b>members_&lt;tên nhóm&gt;_&lt;thời gian&gt;.csv</b> (mở bằng Excel): tên, User ID, vai trò, có phải bạn bè không,
        nhóm. Cộng đồng chỉ cho trưởng/phó xem đủ danh sách, nên với cộng đồng mà bạn không quản trị sẽ chỉ có vài người.
        Không thao tác trong cửa sổ Zalo khi đang xuất.
      </>
    ),
    options: (
      <label class="inline">
        <input type="checkbox" checked={withIds} onChange={(e) => setWithIds((e.target as HTMLInputElement).checked)} />
        Lấy cả User ID của từng người (mở hồ sơ từng thành viên, chừng 3 người mỗi giây)
      </label>
    ),
    note: skipped > 0 && (
      <small>Đang bỏ qua {skipped} bạn bè đã chọn (chỉ nhóm mới có danh sách thành viên).</small>
    ),
    startLabel: groups.length > 1 ? `Xuất thành viên ${groups.length} nhóm` : 'Xuất thành viên',
    starting: { phase: 'names', done: 0, total: 0 },
    phaseText: membersPhaseText,
    exportOne: (t, dir) =>
      api.exportGroupMembers(account.id, t.id, t.name, dir, withIds) as Promise<MembersExportResult & Record<string, unknown>>,
    cancel: () => api.cancelMembersExport(account.id),
    summary: (n, total, c) => (c ? `Đã dừng sau ${n} nhóm` : `Đã xuất thành viên ${n}/${total} nhóm`),
    resultLine: (r) => (
      <>
        {` · ${num(r.members)} thành viên`}
        {r.total != null && num(r.total) > num(r.members) && ` (nhóm có ${num(r.total)})`}
        {num(r.withIds) > 0 && `, ${num(r.withIds)} có ID`}
        {num(r.idOnly) > 0 && `, ${num(r.idOnly)} chỉ có ID`}
        {!!r.restricted && <span class="err"> · cộng đồng ẩn danh sách với người không quản trị</span>}
      </>
    ),
    pathKey: 'csv',
    openLabel: 'Mở file CSV',
  };
  const run = useRunner(spec, groups);
  useEvent(events.onMembersProgress, (p) => {
    if (run.busy && p) run.setProgress(p);
  });
  return <Frame spec={spec} targets={groups} run={run} />;
}
