// The jobs tab ("Lịch gửi"): campaigns on the left, the toolbar and the jobs
// table on the right, the scheduler's notice under both. Polls every 10 s and
// reloads on "jobs-changed".
import { useCallback, useMemo, useState } from 'preact/hooks';
import { api, events } from '../../api/ops';
import type { Account, Batch, Job, JobCounts, SendStatus } from '../../api/types';
import { errorText } from '../../lib/errors';
import { fmtNum } from '../../lib/numbers';
import { keepRows, keepSame } from '../../lib/same';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useEvent, useHandlers, useLatest, usePoll } from '../../ui/hooks';
import { waitingNote } from '../../ui/widgets';
import { memo, onlyListed, toggleIn } from '../../ui/windowed';
import { CampaignCard, CampaignColumn, DetailText, QueueFrame, QueueRow, stop, stopThen } from './campaignParts';
import {
  PAGE_WAIT,
  atPage,
  campaignLine,
  campaignState,
  finished,
  isRunnable,
  mayHaveArrived,
  reason,
  resendQuestion,
  resultText,
  retryQuestion,
  retryText,
  runNowText,
  sentText,
  statusText,
  unsent,
  waitsForPage,
  keptNote,
  type Waiting,
} from './model';

export const JOBS_POLL_MS = 10_000;
/** Most jobs a campaign holds (one add_jobs creates at most this many). */
const CAMPAIGN_MAX_JOBS = 20_000;

function CampaignEntry(p: {
  b: Batch;
  wait: Waiting;
  active: boolean;
  onClick(): void;
  retry(): void;
  cancel(): void;
  rename(): void;
  remove(): void;
}) {
  const { b } = p;
  return (
    <CampaignCard
      name={b.name}
      state={campaignState(b, p.wait)}
      total={b.total}
      finished={finished(b)}
      bar={[b.done, b.failed, b.cancelled]}
      line={campaignLine(b)}
      active={p.active}
      onClick={p.onClick}
    >
      {b.failed > 0 && <button onClick={stopThen(p.retry)}>Gửi lại {b.failed} lỗi</button>}
      {unsent(b) > 0 && <button onClick={stopThen(p.cancel)}>Huỷ {unsent(b)} chờ</button>}
      <button onClick={stopThen(p.rename)}>Đổi tên</button>
      <button class="danger" disabled={b.total === atPage(b)} onClick={stopThen(p.remove)}>
        Xoá
      </button>
    </CampaignCard>
  );
}

function Detail({ j, batch }: { j: Job; batch: Batch | undefined }) {
  return (
    <tr class="job-detail" data-wk={j.id}>
      <td colSpan={6}>
        <div>
          <b>Người nhận:</b> {j.targetName} ({j.targetId})
          {j.batchId && (
            <>
              {' · '}
              <b>Chiến dịch:</b> {batch ? batch.name : j.batchId}
            </>
          )}
        </div>
        <div>
          <b>Thời gian:</b> {fmtAbs(j.runAt)} · <b>Trạng thái:</b> {statusText(j.status, waitsForPage(j))}
          {j.status === 'done' && j.sentAt ? ` · gửi lúc ${fmtAbs(j.sentAt)}` : ''}
        </div>
        <DetailText text={j.text} />
        {j.sentText && (
          <div>
            <b>Nội dung đã gửi thực tế</b>
            <pre>{j.sentText}</pre>
          </div>
        )}
        {j.images?.length > 0 && (
          <div>
            <b>
              Ảnh ({j.images.length}){j.splitImages ? ' · gửi riêng trước phần chữ' : ''}
            </b>
            <pre>{j.images.join('\n')}</pre>
          </div>
        )}
        {(j.error || j.result) && (
          <div>
            <b>Kết quả đầy đủ</b>
            {j.error ? <pre class="err">{reason(j.error)}</pre> : <pre>{sentText(j.result ?? '')}</pre>}
          </div>
        )}
      </td>
    </tr>
  );
}

/** What a row does, the same handlers for every row and every drawing. */
type RowActs = {
  select(id: string): void;
  expand(id: string): void;
  run(j: Job): void;
};

/** A job's row, and its detail row when open; drawn again only when its job,
 *  its tick, its being active, its opening or its campaign changes. */
const JobRow = memo(function JobRow(p: { j: Job; sel: boolean; act: boolean; open: boolean; batch?: Batch; acts: RowActs }) {
  const { j, sel, acts } = p;
  // the result, on a line of its own under the row (a sent job's is its status)
  return (
    <QueueRow
      id={j.id}
      status={j.status}
      sel={sel}
      act={p.act}
      acts={acts}
      cells={5}
      res={j.status !== 'done' && resultText(j)}
      detail={p.open && <Detail j={j} batch={p.batch} />}
    >
        <td>{fmtAbs(j.runAt)}</td>
        <td>
          {j.targetName}
          {j.viaGroupName && (
            <div>
              <small>qua nhóm {j.viaGroupName}</small>
            </div>
          )}
          {j.phone && (
            <div>
              <small>📱 {j.phone}</small>
            </div>
          )}
        </td>
        <td class="txt">
          {j.images?.length > 0 && <span class="img-badge">🖼 {j.images.length}</span>}{' '}
          {j.text ? <span class="ellipsis">{j.text}</span> : j.images?.length ? '(chỉ ảnh)' : ''}
        </td>
        <td class="st">{statusText(j.status, waitsForPage(j))}</td>
        <td onClick={stop}>
          {isRunnable(j) && (
            <button onClick={() => acts.run(j)}>{j.status === 'failed' ? 'Chạy lại' : j.status === 'done' ? 'Gửi lại' : 'Chạy ngay'}</button>
          )}
          {(j.status === 'pending' || waitsForPage(j)) && <button onClick={() => api.cancelJob(j.id).catch(() => {})}>Huỷ</button>}
          {j.status !== 'pending' && j.status !== 'running' && (
            <button onClick={() => api.deleteJob(j.id).catch(() => {})}>Xoá</button>
          )}
        </td>
    </QueueRow>
  );
});

export function JobsTab({ account }: { account: Account }) {
  const ui = useUi();
  const id = account.id;
  const [jobs, setJobs] = useState<Job[]>([]);
  // the first answer of the list, or the error of a first load that failed
  const [answered, setAnswered] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [batches, setBatches] = useState<Batch[]>([]);
  const [info, setInfo] = useState<SendStatus | null>(null);
  // the account's jobs counted by the core (the list may hold only part)
  const [counts, setCounts] = useState<JobCounts | null>(null);
  // the time of the last load: a campaign's next time is "next" only while ahead of it
  const [now, setNow] = useState(0);
  const [chosen, setChosen] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const latest = useLatest();

  const load = useCallback(() => {
    const current = latest();
    Promise.all([
      api.listJobs(id, chosen ? 5000 : 200, chosen),
      api.listBatches(id, 100),
      api.schedulerInfo(id),
      api.countJobs(id),
    ])
      .then(([j, b, s, n]) => {
        if (!current()) return;
        const jl = (j ?? []) as Job[];
        const bl = (b ?? []) as Batch[];
        // the same answer again changes nothing: no row is drawn again
        setJobs((old) => keepRows(old, jl));
        setAnswered(true);
        setBatches((old) => keepRows(old, bl));
        setInfo((old) => keepSame(old, s as SendStatus));
        setCounts((old) => keepSame(old, n));
        setNow(Date.now() / 1000);
        setSelected((sel) => onlyListed(sel, jl));
        if (chosen && bl.length && !bl.some((x) => x.id === chosen)) setChosen(null);
      })
      .catch((e) => {
        if (!current()) return;
        setFailure(errorText(e));
        ui.toast(errorText(e));
      });
  }, [id, chosen, ui, latest]);

  usePoll(load, JOBS_POLL_MS);
  useEvent(events.onJobsChanged, load);

  const paused = !!info?.paused;
  const batch = batches.find((b) => b.id === chosen);
  const selectedJobs = useMemo(() => jobs.filter((j) => selected.has(j.id)), [jobs, selected]);
  const runnable = selectedJobs.filter(isRunnable);
  // what the buttons and the summary speak of: the chosen campaign or the account
  const scope: JobCounts | null | undefined = chosen ? batch : counts;
  // read once a load, not at every drawing (a campaign holds thousands)
  const held = useMemo(() => jobs.some((j) => waitsForPage(j) || (j.status === 'pending' && !!j.error?.startsWith(PAGE_WAIT))), [jobs]);
  const wait: Waiting = { status: info, held, now };
  // the selected jobs at their page: no delete takes them
  const selectedKept = selectedJobs.filter((j) => j.atPage && j.status === 'running').length;
  const waiting = waitingNote(answered, failure);

  const runNow = async (list: Job[]) => {
    const done = list.filter((j) => j.status === 'done').length;
    const question = resendQuestion(done, list.filter(mayHaveArrived).length);
    if (question && !(await ui.confirm(question, { ok: 'Gửi lại' }))) return;
    await ui.run(async () => {
      const n = Number(await api.runJobsNow(list.map((j) => j.id)));
      ui.toast(runNowText(n, paused));
    });
  };

  const deleteSelected = async () => {
    if (!selected.size) {
      ui.toast('Chưa chọn lệnh nào');
      return;
    }
    const ok = await ui.confirm(`Xoá ${selectedJobs.length - selectedKept} lệnh đã chọn?${keptNote(selectedKept)}`, {
      ok: 'Xoá',
      danger: true,
    });
    if (!ok) return;
    await ui.run(async () => {
      const n = await api.deleteJobs([...selected]);
      setSelected(new Set());
      ui.toast(`Đã xoá ${n} lệnh`);
    });
  };

  const cancelBatch = async (b: Batch) => {
    const ok = await ui.confirm(`Huỷ ${unsent(b)} lệnh chưa gửi của chiến dịch "${b.name}"?`, {
      ok: `Huỷ ${unsent(b)} lệnh`,
      danger: true,
    });
    if (!ok) return;
    await ui.run(async () => ui.toast(`Đã huỷ ${await api.cancelBatch(b.id)} lệnh`));
  };

  // The campaign's failed jobs are read afresh: the loaded list may be
  // another view or older than the click.
  const retryBatch = async (b: Batch) => {
    const list = (await ui.run(() => api.listJobs(id, CAMPAIGN_MAX_JOBS, b.id))) as Job[] | undefined;
    if (!list) return;
    const failed = list.filter((j) => j.status === 'failed');
    const maybe = failed.filter(mayHaveArrived).length;
    if (maybe > 0 && !(await ui.confirm(retryQuestion(failed.length, maybe), { ok: 'Gửi lại' }))) return;
    await ui.run(async () => ui.toast(retryText(Number(await api.retryBatch(b.id)), paused)));
  };

  const deleteBatch = async (b: Batch) => {
    // the jobs at their page stay, and the campaign with them
    const kept = atPage(b);
    const question = kept
      ? `Xoá ${b.total - kept} lệnh của chiến dịch "${b.name}"?${keptNote(kept)}`
      : `Xoá chiến dịch "${b.name}" và toàn bộ ${b.total} lệnh của nó?`;
    const ok = await ui.confirm(question, { ok: 'Xoá', danger: true });
    if (!ok) return;
    await ui.run(async () => {
      await api.deleteBatch(b.id);
      if (chosen === b.id) setChosen(null);
    });
  };

  const renameBatch = async (b: Batch) => {
    const answer = await ui.prompt('Tên chiến dịch', b.name, { ok: 'Đổi tên' });
    const name = answer?.trim();
    if (!name || name === b.name.trim()) return;
    await ui.run(() => api.renameBatch(b.id, name));
  };

  // Deletes the sent or the unsent jobs (or all but those at their page) of
  // the campaign on screen, or of the account; the count is the core's.
  const clear = async (status: 'done' | 'pending' | null) => {
    if (!scope) return;
    const where = batch ? ` của chiến dịch "${batch.name}"` : status ? '' : ' trong lịch gửi';
    const question = status
      ? `Xoá tất cả lệnh ${status === 'done' ? `đã gửi (${scope.done})` : `chưa gửi (${unsent(scope)})`}${where}?`
      : `Xoá TẤT CẢ ${scope.total - atPage(scope)} lệnh${where}?${keptNote(atPage(scope))}`;
    if (!(await ui.confirm(question, { ok: status ? 'Xoá' : 'Xoá tất cả', danger: true }))) return;
    await ui.run(async () => {
      const n = await api.clearJobs(status, id, chosen);
      if (!status) setSelected(new Set());
      ui.toast(`Đã xoá ${n} lệnh`);
    });
  };

  const acts = useHandlers<RowActs>({
    select: (id) => setSelected((s) => toggleIn(s, id)),
    expand: (id) => setExpanded((s) => toggleIn(s, id)),
    run: (j) => void runNow([j]),
  });

  // a list cut at its limit says so (it holds the jobs nearest their turn)
  const shown = scope && jobs.length < scope.total ? ` · đang hiện ${fmtNum(jobs.length)} / ${fmtNum(scope.total)} lệnh` : '';

  return (
    <QueueFrame
      column={
        batches.length > 0 && (
          <CampaignColumn
            count={batches.length}
            today={info?.sentToday ?? 0}
            cap={info ? info.dailyCap : null}
            allLabel="Tất cả lệnh"
            allCount={fmtNum(counts?.total ?? 0)}
            allActive={!chosen}
            onAll={() => setChosen(null)}
          >
            {batches.map((b) => (
              <CampaignEntry
                key={b.id}
                b={b}
                wait={wait}
                active={b.id === chosen}
                onClick={() => setChosen(b.id === chosen ? null : b.id)}
                retry={() => void retryBatch(b)}
                cancel={() => void cancelBatch(b)}
                rename={() => void renameBatch(b)}
                remove={() => void deleteBatch(b)}
              />
            ))}
          </CampaignColumn>
        )
      }
      id={id}
      paused={paused}
      verb="gửi"
      load={load}
      toolbar={
        <>
          <button disabled={!runnable.length} onClick={() => void runNow(runnable)}>
            ▶ Chạy ngay đã chọn ({runnable.length})
          </button>
          <span class="sep" />
          <button class="danger" disabled={selectedJobs.length === selectedKept} onClick={() => void deleteSelected()}>
            Xoá đã chọn ({selected.size})
          </button>
          <button class="danger" disabled={!scope?.done} onClick={() => void clear('done')}>
            Xoá lịch đã gửi
          </button>
          <button class="danger" disabled={!scope || !unsent(scope)} onClick={() => void clear('pending')}>
            Xoá lịch chưa gửi
          </button>
          <button class="danger" disabled={!scope || scope.total === atPage(scope)} onClick={() => void clear(null)}>
            Xoá tất cả
          </button>
        </>
      }
      summary={
        <>
          {batch ? `Chiến dịch "${batch.name}": ` : ''}
          {waiting ?? (scope ? `${fmtNum(unsent(scope))} chờ · ${fmtNum(scope.done)} xong · ${fmtNum(scope.failed)} lỗi${shown}` : '')}
          {selected.size > 0 && ` · đã chọn ${selected.size}`}
        </>
      }
      heads={['Thời gian', 'Người nhận', 'Nội dung', 'Trạng thái', '']}
      rows={jobs}
      selected={selectedJobs.length}
      select={setSelected}
      acts={acts}
      empty={waiting ?? 'Chưa có lệnh gửi nào. Vào tab Bạn bè hoặc Nhóm, chọn người nhận, soạn tin rồi Gửi ngay hoặc Lên lịch.'}
      note="Bấm vào một chiến dịch để chỉ xem lệnh của nó. Bấm vào một dòng để xem đầy đủ nội dung và kết quả."
      notice={
        info
          ? [
              info.paused && `⏸ Lịch gửi của "${account.name}" đang tạm dừng, tin chưa gửi sẽ chờ.`,
              info.quietNow &&
                `🌙 Đang trong khung giờ im lặng (${info.quietFrom}–${info.quietTo}), tin sẽ gửi khi hết giờ. Đổi ở tab Cài đặt.`,
              info.capped && `🚦 Đã gửi đủ ${info.dailyCap} tin hôm nay, phần còn lại chờ sang ngày mai.`,
            ]
          : []
      }
      row={(j, act) => {
        const open = expanded.has(j.id);
        return (
          <JobRow
            key={j.id}
            j={j}
            sel={selected.has(j.id)}
            act={act}
            open={open}
            batch={open ? batches.find((b) => b.id === j.batchId) : undefined}
            acts={acts}
          />
        );
      }}
    />
  );
}
