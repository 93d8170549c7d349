// The account pane: who the account is, whether its page runs and is logged
// in, and for a Zalo account today's figures, contacts and the hidden-chat PIN.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../api/ops';
import type { Account, AccountOverview, PageStatus } from '../api/types';
import { isWebAddress, statusLabel, ZALO_LOGIN_HOST } from '../lib/labels';
import { percent } from '../lib/progress';
import { fmtAbs } from '../lib/time';
import { useEvent, usePoll } from '../ui/hooks';
import { Avatar } from '../ui/widgets';
import type { ComponentChildren } from 'preact';

export const OVERVIEW_MS = 5000;

const when = (secs: number | null | undefined) => (secs ? fmtAbs(secs) : '—');

function Head({ account, fb, fallback }: { account: Account; fb?: boolean; fallback: string }) {
  const letter = (account.zaloName || account.name || '?').charAt(0).toUpperCase();
  return (
    <div class="acct-head">
      {isWebAddress(account.avatar) ? (
        <Avatar class="acct-avatar big" src={account.avatar} />
      ) : (
        <div class="acct-avatar big ph">{letter}</div>
      )}
      <div>
        <div class="acct-title">
          {fb && <span class="acct-kind">FB</span>}
          {account.name}
        </div>
        <div class="muted">{account.zaloName || fallback}</div>
        <small>Thêm lúc {fmtAbs(account.createdAt)}</small>
      </div>
    </div>
  );
}

function Row({ label, children, cls, title }: { label: string; children: ComponentChildren; cls?: string; title?: string }) {
  return (
    <div class="ov-row">
      <span class="muted">{label}</span>
      <span class={cls} title={title}>
        {children}
      </span>
    </div>
  );
}

function pageState(page: PageStatus | null): { text: string; cls: string } {
  if (!page || !page.windowOpen) return { text: 'Chưa chạy', cls: 'muted' };
  if (page.loggedIn) return { text: 'Đang chạy, đã đăng nhập', cls: 'ok' };
  if (page.host === ZALO_LOGIN_HOST) return { text: 'Đang chờ quét mã QR', cls: 'err' };
  return { text: 'Đang tải…', cls: 'err' };
}

/** The hidden-chat PIN: read on opening, saved when the field is left. */
function PinField({ accountId }: { accountId: string }) {
  const [pin, setPin] = useState('');
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    api
      .accountSettings(accountId)
      .then((s) => setPin(typeof s?.hiddenPin === 'string' ? s.hiddenPin : ''))
      .catch(() => {});
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [accountId]);
  const save = async () => {
    try {
      const s = await api.accountSettings(accountId);
      await api.saveAccountSettings(accountId, { ...s, hiddenPin: pin.trim() });
      setSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), 1500);
    } catch {
      /* silent: the typed value stays in the field */
    }
  };
  return (
    <div class="row">
      <input
        type="password"
        class="grow"
        placeholder="(không có)"
        value={pin}
        onInput={(e) => setPin((e.target as HTMLInputElement).value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === 'Enter') save();
        }}
      />
      {saved && <span class="ok">✓</span>}
    </div>
  );
}

export function ZaloPane(props: { account: Account; loggedIn: boolean; page: PageStatus | null; refreshPage(): void }) {
  const { account, page, refreshPage } = props;
  const [ov, setOv] = useState<AccountOverview | null>(null);
  const id = account.id;
  const refresh = useCallback(() => {
    api
      .accountOverview(id)
      .then((o) => o && typeof o === 'object' && setOv(o))
      .catch(() => {});
    refreshPage();
  }, [id, refreshPage]);
  usePoll(refresh, OVERVIEW_MS);
  useEvent(events.onJobsChanged, refresh);

  const state = pageState(page);
  const n = (v: number | undefined) => (ov ? String(v ?? 0) : '–');
  const cap = ov && Number(ov.dailyCap) > 0 ? Number(ov.dailyCap) : 0;
  const pct = cap ? percent(ov!.sentToday, cap) : 0;
  const statusCls = account.status === 'logged_in' ? 'ok' : account.status === 'logged_out' ? 'err' : 'muted';
  const onLogin = !!page?.windowOpen && page.host === ZALO_LOGIN_HOST;

  return (
    <div class="acct-detail">
      {!props.loggedIn && (
        <div class="notice">
          Tài khoản này chưa đăng nhập Zalo, nên các tab khác đang bị khóa. Mở tab <b>Zalo</b> rồi quét mã QR để kết nối.
        </div>
      )}
      <Head account={account} fallback="Chưa lấy được tên Zalo (đăng nhập rồi tool tự đọc)" />
      <div class="ov-grid">
        <div class="ov-card">
          <h3>Zalo trong app</h3>
          <Row label="Trạng thái" cls={state.cls}>
            {state.text}
          </Row>
          <Row label="Trạng thái tài khoản" cls={statusCls}>
            {statusLabel(account.status)}
          </Row>
          <Row label="Lần cuối hoạt động">{when(account.lastSeen)}</Row>
          {page?.windowOpen && page.host && (
            <Row label="Trang đang mở" title={page.url ?? undefined}>
              {page.host}
            </Row>
          )}
          {onLogin && (
            <div class="notice err">
              Zalo đang ở trang quét mã QR: phiên đăng nhập đã hết, mở tab Zalo và quét lại bằng app Zalo trên điện thoại.
            </div>
          )}
          {page?.error && <small>{String(page.error)}</small>}
          <p class="muted">Zalo của mọi tài khoản chạy ngầm trong app từ lúc mở, kể cả khi bạn ở tab khác.</p>
        </div>
        <div class="ov-card">
          <h3>Gửi tin hôm nay</h3>
          <div>
            <span class="ov-big">{ov ? String(ov.sentToday ?? 0) : '–'}</span>
            {cap > 0 && <span> / {cap}</span>}
            <span> tin đã gửi</span>
          </div>
          {cap > 0 && (
            <div class="bar">
              <span class={pct >= 100 ? 'bar-done full' : 'bar-done'} style={{ width: `${pct}%` }} />
            </div>
          )}
          {ov?.paused && <div class="notice">Bộ lập lịch đang tạm dừng (tab Lịch gửi).</div>}
          {ov?.quietNow && !ov.paused && <div class="notice">Đang trong khung giờ im lặng, tin đến hạn sẽ chờ.</div>}
          <Row label="Đang chờ gửi">{n(ov?.pending)}</Row>
          <Row label="Đang gửi">{n(ov?.running)}</Row>
          <Row label="Chiến dịch đang chạy">{n(ov?.batchesActive)}</Row>
          <Row label="Lượt gửi tiếp theo">{when(ov?.nextRunAt)}</Row>
          <Row label="Gửi gần nhất">{when(ov?.lastSentAt)}</Row>
          <Row label="Lỗi trong 7 ngày" cls={ov && ov.failed7d > 0 ? 'err' : undefined}>
            {n(ov?.failed7d)}
          </Row>
          <Row label="Tổng đã gửi">{n(ov?.doneTotal)}</Row>
        </div>
        <div class="ov-card">
          <h3>Danh bạ</h3>
          <Row label="Bạn bè">{n(ov?.friends)}</Row>
          <Row label="Nhóm">{n(ov?.groups)}</Row>
          <Row label="Tin chưa đọc" cls={ov && ov.unread > 0 ? 'accent' : undefined}>
            {n(ov?.unread)}
          </Row>
          <Row label="Hội thoại ghim">{n(ov?.pinned)}</Row>
          <Row label="Đồng bộ lần cuối">{ov?.syncedAt ? fmtAbs(ov.syncedAt) : 'chưa đồng bộ'}</Row>
          <p class="muted">
            Tài khoản mới tự đồng bộ ngay sau khi đăng nhập. Đồng bộ lại bằng nút "Đồng bộ từ Zalo" ở thanh trên.
          </p>
        </div>
        <div class="ov-card">
          <h3>Mã ẩn trò chuyện</h3>
          <PinField accountId={id} />
          <p class="muted">
            Nhập mã ẩn trò chuyện của Zalo để tool lấy luôn các nhóm và bạn bè đang bị ẩn khi đồng bộ. Mã lưu cục bộ trên
            máy bạn, chỉ dùng để gõ vào ô tìm kiếm của Zalo.
          </p>
        </div>
      </div>
    </div>
  );
}

const VARIANTS: Record<string, string> = { mtouch: 'cơ bản (mtouch)', bloks: 'lite (Bloks)', comet: 'React (Comet)' };

/** Host followed by the first 40 characters of the URL after scheme and host. */
export function pageAddress(host: string, url: string | null | undefined): string {
  let rest = '';
  if (url) {
    try {
      const u = new URL(url);
      rest = (u.pathname + u.search + u.hash).slice(0, 40);
    } catch {
      rest = '';
    }
  }
  return host + rest;
}

export function FacebookPane({ account, page }: { account: Account; page: PageStatus | null }) {
  let state: { text: string; cls: string };
  if (!page || !page.windowOpen) state = { text: 'Chưa chạy', cls: 'muted' };
  else if (page.loggedIn) state = { text: 'Đang chạy, đã đăng nhập', cls: 'ok' };
  else if (page.checkpoint) state = { text: 'Facebook yêu cầu xác minh', cls: 'err' };
  else if (page.loginPage) state = { text: 'Đang chờ đăng nhập', cls: 'err' };
  else state = { text: 'Đang tải…', cls: 'err' };
  const statusCls = account.status === 'logged_in' ? 'ok' : account.status === 'new' ? 'muted' : 'err';
  const variant = typeof page?.variant === 'string' ? VARIANTS[page.variant] : undefined;

  return (
    <div class="acct-detail">
      {account.status !== 'logged_in' && (
        <div class="notice">
          Tài khoản này chưa đăng nhập Facebook. Mở tab <b>Facebook</b> và đăng nhập ngay trên trang; app không lưu mật
          khẩu, chỉ giữ phiên đăng nhập trong hồ sơ riêng của tài khoản.
        </div>
      )}
      <Head account={account} fb fallback="Chưa đọc được tên Facebook (đăng nhập rồi tool tự đọc)" />
      <div class="ov-grid">
        <div class="ov-card">
          <h3>Facebook trong app</h3>
          <Row label="Trạng thái" cls={state.cls}>
            {state.text}
          </Row>
          <Row label="Trạng thái tài khoản" cls={statusCls}>
            {statusLabel(account.status)}
          </Row>
          <Row label="Giao diện Facebook trả về">{variant ?? '—'}</Row>
          <Row label="Lần cuối hoạt động">{when(account.lastSeen)}</Row>
          {page?.windowOpen && page.host && (
            <Row label="Trang đang mở" title={page.url ?? undefined}>
              {pageAddress(String(page.host), page.url)}
            </Row>
          )}
          {page?.userAgent && (
            <Row label="User-Agent" cls="ellipsis small" title={String(page.userAgent)}>
              {String(page.userAgent)}
            </Row>
          )}
        </div>
        <div class="ov-card">
          <h3>Sắp có</h3>
          <p class="muted">
            Đồng bộ nhóm đã tham gia, đăng bài kèm ảnh lên nhiều nhóm theo lịch, like và bình luận trong nhóm, trả lời bình
            luận dưới bài của bạn. Đổi giao diện Facebook ở tab Facebook.
          </p>
        </div>
      </div>
    </div>
  );
}
