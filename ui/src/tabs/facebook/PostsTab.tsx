// The "Lịch đăng" tab of a Facebook account: the post queue and history
// grouped into campaigns, the posting state, and the actions that steer the
// queue (pause, post now or retry, cancel, delete). Polls every 10 s and
// reloads on "fb-posts-changed".
import { useCallback, useMemo, useState } from 'preact/hooks';
import { api, events } from '../../api/ops';
import type { Account } from '../../api/types';
import { errorText } from '../../lib/errors';
import { isArray, keepRows, keepSame } from '../../lib/same';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useEvent, useHandlers, useLatest, usePoll } from '../../ui/hooks';
import { waitingNote } from '../../ui/widgets';
import { memo, onlyListed, toggleIn } from '../../ui/windowed';
import { CampaignCard, CampaignColumn, DetailText, QueueFrame, QueueRow, stop, stopThen } from '../jobs/campaignParts';
import { openInFacebook } from './GroupList';
import {
  buildCampaigns,
  campaignFinished,
  campaignLine,
  campaignState,
  isDone,
  isFailedOrSkipped,
  isRunnablePost,
  postResult,
  postStatus,
  postsSummary,
  postTime,
  schedulerNotice,
  type Campaign,
  type PostWaiting,
  type FbPost,
  type FbSchedulerInfo,
} from './model';

export const POSTS_POLL_MS = 10_000;
export const POSTS_LIMIT = 2000;

export interface PostsTabProps {
  account: Account;
  showFacebook(): void;
}

export function postNowText(n: number, paused: boolean): string {
  return paused
    ? `Đã đưa ${n} bài lên đầu hàng, nhưng lịch đang tạm dừng — bấm "Tiếp tục đăng" để đăng`
    : `Đã đưa ${n} bài lên đầu hàng, vòng lặp sẽ đăng trong vài giây (tôn trọng giờ im lặng / hạn mức)`;
}

function CampaignEntry(p: {
  c: Campaign;
  wait: PostWaiting;
  active: boolean;
  onClick(): void;
  retry(): void;
  cancel(): void;
  remove(): void;
}) {
  const { c } = p;
  const bad = c.failed + c.skipped;
  return (
    <CampaignCard
      name={c.name}
      state={campaignState(c, p.wait)}
      total={c.total}
      finished={campaignFinished(c)}
      bar={[c.done, c.failed, c.skipped + c.cancelled]}
      line={campaignLine(c)}
      active={p.active}
      onClick={p.onClick}
    >
      {bad > 0 && <button onClick={stopThen(p.retry)}>Thử lại {bad} lỗi / bỏ qua</button>}
      {c.queued > 0 && <button onClick={stopThen(p.cancel)}>Huỷ {c.queued} chờ</button>}
      <button class="danger" disabled={c.posting > 0} onClick={stopThen(p.remove)}>
        Xoá
      </button>
    </CampaignCard>
  );
}

function Detail(p: { post: FbPost; campaign: Campaign | undefined; open(url: string): void; copy(): void }) {
  const { post } = p;
  const st = postStatus(post.status);
  return (
    <tr class="job-detail" data-wk={post.id}>
      <td colSpan={5}>
        <div>
          <b>Nhóm:</b> {post.groupName}{' '}
          <button class="link" onClick={() => p.open(post.groupUrl)}>
            mở nhóm
          </button>
          {post.batchId && (
            <>
              {' · '}
              <b>Chiến dịch:</b> {p.campaign ? p.campaign.name : post.batchId}
            </>
          )}
        </div>
        {post.profileName && (
          <div>
            <b>Đăng dưới tên:</b> {post.profileName}
          </div>
        )}
        <div>
          <b>Lên lịch:</b> {fmtAbs(post.runAt || post.createdAt)} · <b>Trạng thái:</b> {st.text}
          {post.postedAt ? ` · đăng lúc ${fmtAbs(post.postedAt)}` : ''}
          {post.attempts > 0 ? ` · đã thử lại ${post.attempts} lần` : ''}
        </div>
        <DetailText text={post.text} />
        {post.images?.length > 0 && (
          <div>
            <b>Ảnh ({post.images.length})</b>
            <pre>{post.images.join('\n')}</pre>
          </div>
        )}
        {post.postUrl && (
          <div>
            <b>Link bài:</b> {post.postUrl}
          </div>
        )}
        {post.error && (
          <div>
            <b>Kết quả đầy đủ</b>{' '}
            <button class="link" onClick={p.copy}>
              sao chép
            </button>
            <pre class={post.status === 'failed' ? 'err' : undefined}>{post.error}</pre>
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
  open(url: string): void;
  now(p: FbPost): void;
  cancel(p: FbPost): void;
  remove(p: FbPost): void;
  copy(p: FbPost): void;
};

/** A post's row, the line of its error and its detail row when open; drawn
 *  again only when its post, its tick, its being active, its opening or its
 *  campaign changes. */
const PostRow = memo(function PostRow(q: { p: FbPost; sel: boolean; act: boolean; open: boolean; campaign?: Campaign; acts: RowActs }) {
  const { p, sel, acts } = q;
  const st = postStatus(p.status);
  const n = p.images?.length ?? 0;
  return (
    <QueueRow
      id={p.id}
      status={p.status}
      sel={sel}
      act={q.act}
      acts={acts}
      cells={4}
      res={postResult(p)}
      title={p.error ?? undefined}
      detail={q.open && <Detail post={p} campaign={q.campaign} open={acts.open} copy={() => acts.copy(p)} />}
    >
        <td>{fmtAbs(postTime(p))}</td>
        <td class="grp" title={p.groupUrl}>
          <span>{p.groupName}</span>
          <small>
            {n > 0 && <span class="img-badge">🖼 {n}</span>} {p.text || (n > 0 ? '(chỉ ảnh)' : '')}
          </small>
        </td>
        <td class="st">
          <span class={st.cls || undefined}>{st.text}</span>
          {p.attempts > 0 ? ` · thử lại ${p.attempts}` : ''}
        </td>
        <td onClick={stop}>
          {p.postUrl && <button onClick={() => acts.open(p.postUrl!)}>Xem bài</button>}
          {isRunnablePost(p) && <button onClick={() => acts.now(p)}>{p.status === 'queued' ? 'Đăng ngay' : 'Thử lại'}</button>}
          {(p.status === 'queued' || p.status === 'posting') && <button onClick={() => acts.cancel(p)}>Huỷ</button>}
          {p.status !== 'queued' && <button onClick={() => acts.remove(p)}>Xoá</button>}
        </td>
    </QueueRow>
  );
});

export function PostsTab({ account, showFacebook }: PostsTabProps) {
  const ui = useUi();
  const id = account.id;
  const [posts, setPosts] = useState<FbPost[]>([]);
  // the first answer of the list, or the error of a first load that failed
  const [answered, setAnswered] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [info, setInfo] = useState<FbSchedulerInfo | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  // the time of the last load: a next time is "next" only while ahead of it
  const [now, setNow] = useState(0);
  const latest = useLatest();

  const load = useCallback(() => {
    const current = latest();
    Promise.all([api.fbListPosts(id, POSTS_LIMIT), api.fbSchedulerInfo(id)])
      .then(([l, s]) => {
        if (!current()) return;
        const list = isArray(l) ? (l as FbPost[]) : [];
        // the same answer again changes nothing: no row is drawn again
        setPosts((old) => keepRows(old, list));
        setAnswered(true);
        setInfo((old) => keepSame(old, s as FbSchedulerInfo));
        setNow(Date.now() / 1000);
        setSelected((sel) => onlyListed(sel, list));
        const camps = buildCampaigns(list);
        setChosen((c) => (c && camps.length && !camps.some((x) => x.key === c) ? null : c));
      })
      .catch((e) => {
        if (!current()) return;
        setFailure(errorText(e));
        ui.toast(errorText(e));
      });
  }, [id, ui, latest]);

  usePoll(load, POSTS_POLL_MS);
  useEvent(events.onFbPostsChanged, load);

  const campaigns = useMemo(() => buildCampaigns(posts), [posts]);
  const campaign = campaigns.find((c) => c.key === chosen);
  const shown = campaign ? campaign.posts : posts;
  const shownSelected = shown.filter((p) => selected.has(p.id));
  const paused = !!info?.paused;

  const openUrl = (url: string) => openInFacebook(ui, id, url, showFacebook);

  const postNow = async (list: FbPost[]) => {
    const run = list.filter(isRunnablePost);
    if (!run.length) {
      ui.toast('Không có bài nào chạy được (bài đang đăng hoặc đã đăng thì bỏ qua)');
      return;
    }
    const s = run.filter((p) => p.status === 'skipped').length;
    if (s > 0) {
      const ok = await ui.confirm(
        `${s} bài đã bị bỏ qua vì nhóm không cho đăng; thử lại vẫn có thể bị bỏ qua. Tiếp tục?`,
        { ok: 'Thử lại' },
      );
      if (!ok) return;
    }
    await ui.run(async () => {
      let n = 0;
      for (const p of run) n += Number(await api.fbPostNow(p.id)) || 0;
      ui.toast(postNowText(n, paused));
    });
  };

  // A row's own post is taken as it is (its buttons follow its status: one
  // in posting may still wait for its page); other lists keep the posts that
  // wait, or that are not being posted.
  const cancel = async (list: FbPost[], label: string, row?: boolean) => {
    const q = row ? list : list.filter((p) => p.status === 'queued');
    if (!q.length) {
      ui.toast('Không có bài chờ nào trong số đó');
      return;
    }
    if (!(await ui.confirm(`Huỷ ${q.length} bài chờ ${label}?`, { ok: 'Huỷ bài', danger: true }))) return;
    await ui.run(async () => {
      let n = 0;
      for (const p of q) n += Number(await api.fbCancelPost(p.id)) || 0;
      ui.toast(`Đã huỷ ${n} bài`);
    });
  };

  const remove = async (list: FbPost[], label: string, row?: boolean) => {
    const d = row ? list : list.filter((p) => p.status !== 'posting');
    if (!d.length) {
      ui.toast('Không có bài nào xoá được');
      return;
    }
    const ok = await ui.confirm(
      `Xoá ${d.length} bài ${label} khỏi lịch sử? Bài đã lên Facebook không bị xoá; bài đang chờ sẽ không được đăng nữa.`,
      { ok: 'Xoá', danger: true },
    );
    if (!ok) return;
    await ui.run(async () => {
      let n = 0;
      const gone = new Set<string>();
      try {
        for (const p of d) {
          n += Number(await api.fbDeletePost(p.id)) || 0;
          gone.add(p.id);
        }
      } finally {
        setSelected((sel) => new Set([...sel].filter((x) => !gone.has(x))));
      }
      ui.toast(`Đã xoá ${n} bài`);
    });
  };

  const copyError = async (p: FbPost) => {
    try {
      await navigator.clipboard.writeText([p.groupName, p.groupUrl, p.error ?? ''].join('\n'));
      ui.toast('Đã sao chép lỗi');
    } catch {
      ui.toast('Không sao chép được');
    }
  };

  const acts = useHandlers<RowActs>({
    select: (x) => setSelected((s) => toggleIn(s, x)),
    expand: (x) => setExpanded((s) => toggleIn(s, x)),
    open: openUrl,
    now: (p) => void postNow([p]),
    cancel: (p) => void cancel([p], 'này', true),
    remove: (p) => void remove([p], 'này', true),
    copy: (p) => void copyError(p),
  });
  const wait: PostWaiting = { info, now };

  const campLabel = (c: Campaign) => `của chiến dịch "${c.name}"`;
  const runnableSel = shownSelected.filter(isRunnablePost);
  const queuedSel = shownSelected.filter((p) => p.status === 'queued');
  const doneShown = shown.filter(isDone);
  const badShown = shown.filter(isFailedOrSkipped);

  return (
    <QueueFrame
      column={
        campaigns.length > 0 && (
          <CampaignColumn
            count={campaigns.length}
            today={info?.postedToday ?? 0}
            cap={info ? info.dailyCap : null}
            allLabel="Tất cả bài"
            allCount={posts.length}
            allActive={!chosen}
            onAll={() => setChosen(null)}
          >
            {campaigns.map((c) => (
              <CampaignEntry
                key={c.key}
                c={c}
                wait={wait}
                active={c.key === chosen}
                onClick={() => setChosen(c.key === chosen ? null : c.key)}
                retry={() => void postNow(c.posts.filter(isFailedOrSkipped))}
                cancel={() => void cancel(c.posts, campLabel(c))}
                remove={() => void remove(c.posts, campLabel(c))}
              />
            ))}
          </CampaignColumn>
        )
      }
      id={id}
      paused={paused}
      verb="đăng"
      load={load}
      toolbar={
        <>
          <button disabled={!runnableSel.length} onClick={() => void postNow(runnableSel)}>
            ▶ Đăng ngay đã chọn ({runnableSel.length})
          </button>
          <button disabled={!queuedSel.length} onClick={() => void cancel(queuedSel, 'đã chọn')}>
            Huỷ chờ đã chọn ({queuedSel.length})
          </button>
          <span class="sep" />
          <button class="danger" disabled={!shownSelected.length} onClick={() => void remove(shownSelected, 'đã chọn')}>
            Xoá đã chọn ({shownSelected.length})
          </button>
          <button
            class="danger"
            disabled={!doneShown.length}
            onClick={() => void remove(doneShown, `đã đăng (${doneShown.length})`)}
          >
            Xoá đã đăng
          </button>
          <button
            class="danger"
            disabled={!badShown.length}
            onClick={() => void remove(badShown, `lỗi / bỏ qua (${badShown.length})`)}
          >
            Xoá lỗi
          </button>
          <button
            class="danger"
            disabled={!shown.length}
            onClick={() => void remove(shown, campaign ? 'của chiến dịch này' : 'trong toàn bộ lịch')}
          >
            Xoá tất cả
          </button>
        </>
      }
      summary={
        <>
          {campaign ? `Chiến dịch "${campaign.name}": ` : ''}
          {waitingNote(answered, failure) ?? postsSummary(shown, shownSelected.length, info, now)}
        </>
      }
      heads={['Thời gian', 'Nhóm · nội dung', 'Trạng thái', '']}
      rows={shown}
      selected={shownSelected.length}
      select={setSelected}
      acts={acts}
      empty={waitingNote(answered, failure) ?? 'Chưa có bài nào. Vào tab Đăng bài, tích nhóm, soạn bài rồi Đăng ngay hoặc Lên lịch.'}
      note="Bấm vào một chiến dịch để chỉ xem bài của nó. Bấm vào một dòng để xem đầy đủ nội dung và kết quả. Bài được đăng lần lượt trong cửa sổ Facebook của tài khoản; khi tool đang thao tác, trang Facebook hiện lớp phủ và không nhận bấm."
      notice={info ? schedulerNotice(info, account.name) : []}
      row={(p, act) => {
        const open = expanded.has(p.id);
        return (
          <PostRow
            key={p.id}
            p={p}
            sel={selected.has(p.id)}
            act={act}
            open={open}
            campaign={open ? campaigns.find((c) => c.key === p.batchId) : undefined}
            acts={acts}
          />
        );
      }}
    />
  );
}
