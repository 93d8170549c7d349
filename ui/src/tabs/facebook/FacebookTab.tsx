// The Facebook tab of a Facebook account: the account's page view laid over a
// phone-wide (or, for the desktop identity, full-width) box, with a toolbar to
// pick the browser identity Facebook is served to, move the page, read and
// switch the login's profiles, and a one-line page status.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/ops';
import { isArray } from '../../lib/same';
import type { Account, PageStatus } from '../../api/types';
import { errorText } from '../../lib/errors';
import { useUi } from '../../ui/context';
import { usePageView } from '../ZaloHost';
import { useLive } from './GroupList';
import { FB_DESKTOP, FB_MOBILE } from './model';

export interface UserAgentChoice {
  key: string;
  label: string;
}

export interface FbProfile {
  name: string;
  active: boolean;
}

export const STATUS_REFRESH_MS = 1500;

const VARIANTS: Record<string, string> = {
  mtouch: 'giao diện cơ bản (mtouch)',
  bloks: 'giao diện lite (Bloks)',
  comet: 'giao diện React (Comet)',
};

/** Text and colour class of the toolbar's page status. */
export function fbPageStatus(page: PageStatus | null): { text: string; cls: string } {
  const open = !!page?.windowOpen;
  let state: string;
  if (!page || !open) state = 'Cửa sổ chưa mở';
  else if (page.checkpoint) state = 'Facebook yêu cầu xác minh: làm theo hướng dẫn trên trang';
  else if (page.unsupported) state = 'Facebook báo trình duyệt không hỗ trợ: chọn giao diện khác rồi Áp dụng';
  else if (page.blocked) state = 'Facebook báo tạm thời bị chặn';
  else if (page.loggedIn) state = 'Đã đăng nhập';
  else if (page.loginPage) state = 'Đang chờ bạn đăng nhập trên trang';
  else state = 'Đang tải…';

  let cls: string;
  if (!open) cls = 'muted';
  else if (page!.loggedIn) cls = 'ok';
  else if (page!.checkpoint || page!.unsupported || page!.blocked) cls = 'err';
  else cls = 'warn';

  const v = typeof page?.variant === 'string' ? VARIANTS[page.variant] : undefined;
  let text = `${state} · ${v ?? (open ? 'đang tải…' : 'chưa chạy')}`;
  const name = page?.fbName;
  if (open && page!.loggedIn && typeof name === 'string' && name) {
    text += ` · đang dùng: ${name}`;
    if (page!.fbProfileKind === 'page') text += ' (trang)';
  }
  return { text, cls };
}

export function FacebookTab(p: { account: Account; page: PageStatus | null; refreshPage(): void }) {
  const ui = useUi();
  const id = p.account.id;
  const [choices, setChoices] = useState<UserAgentChoice[]>([]);
  const [chosen, setChosen] = useState('');
  const [applied, setApplied] = useState('');
  const [profiles, setProfiles] = useState<FbProfile[] | null>(null);
  const [profile, setProfile] = useState('');
  const [switching, setSwitching] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const live = useLive();
  usePageView(box, id);

  useLayoutEffect(() => {
    Promise.all([api.facebookUserAgents(), api.accountSettings(id)])
      .then(([list, s]) => {
        if (!live.current) return;
        setChoices(isArray(list) ? (list as UserAgentChoice[]) : []);
        const ua = s?.fbUserAgent ?? '';
        setChosen(ua);
        setApplied(ua);
      })
      .catch((e) => live.current && ui.toast(errorText(e)));
  }, [id, ui, live]);

  const refreshLater = () =>
    setTimeout(() => {
      if (live.current) p.refreshPage();
    }, STATUS_REFRESH_MS);

  const apply = () => {
    const key = chosen;
    return ui.run(async () => {
      const s = await api.accountSettings(id);
      await api.saveAccountSettings(id, { ...s, fbUserAgent: key });
      setApplied(key);
      await api.reloadAccountWindow(id);
      refreshLater();
    }, 'Đã mở lại Facebook với giao diện mới.');
  };

  const go = (path: string) =>
    ui.run(() => api.zaloCall(id, 'navigate', { url: (applied === 'desktop' ? FB_DESKTOP : FB_MOBILE) + path }, null));

  const readProfiles = () =>
    ui.run(async () => {
      const r = await api.fbListProfiles(id);
      const list = isArray(r) ? (r as FbProfile[]) : [];
      setProfiles(list);
      setProfile(list.find((x) => x.active)?.name ?? '');
    });

  const switchProfile = async () => {
    const name = profile;
    if (!name) return;
    setSwitching(true);
    try {
      await ui.run(async () => {
        const r = (await api.fbSwitchProfile(id, name)) as { fbName?: string | null } | null;
        ui.toast(
          `Facebook đang dùng hồ sơ "${r?.fbName || name}". Nhóm của hồ sơ này: bấm "Đọc từ Facebook" ở tab Nhóm nếu chưa đọc.`,
        );
        setProfiles((list) => (list ? list.map((x) => ({ ...x, active: x.name === name })) : list));
        refreshLater();
      });
    } finally {
      setSwitching(false);
    }
  };

  const status = fbPageStatus(p.page);
  const loggedIn = !!p.page?.loggedIn;
  const active = profiles?.find((x) => x.name === profile)?.active ?? false;

  return (
    <div class="fb-pane">
      <div class="fb-toolbar">
        <label class="inline">
          Giao diện
          <select value={chosen} onChange={(e) => setChosen((e.target as HTMLSelectElement).value)}>
            {choices.map((c) => (
              <option value={c.key}>{c.label}</option>
            ))}
          </select>
        </label>
        <button class="primary" disabled={!chosen || chosen === applied} onClick={() => void apply()}>
          Áp dụng &amp; mở lại
        </button>
        <button onClick={() => void go('/')}>Trang chủ</button>
        <button onClick={() => void go('/groups/joins/')}>Nhóm đã tham gia</button>
        {loggedIn &&
          (profiles === null ? (
            <button title="Đọc danh sách hồ sơ / trang của tài khoản này từ menu Facebook" onClick={() => void readProfiles()}>
              Hồ sơ…
            </button>
          ) : (
            <>
              <label class="inline">
                Hồ sơ
                <select value={profile} onChange={(e) => setProfile((e.target as HTMLSelectElement).value)}>
                  {profiles.map((x) => (
                    <option value={x.name}>{x.active ? `${x.name} (đang dùng)` : x.name}</option>
                  ))}
                </select>
              </label>
              <button disabled={switching || !profile || active} onClick={() => void switchProfile()}>
                {switching ? 'Đang chuyển…' : 'Chuyển'}
              </button>
            </>
          ))}
        <span class={`small fb-status ${status.cls}`} title={p.page?.url ?? undefined}>
          {status.text}
        </span>
      </div>
      <div class="fb-stage">
        <div class={applied === 'desktop' ? 'fb-host wide' : 'fb-host'} ref={box}>
          <span class="muted">Đang mở Facebook của "{p.account.name}"…</span>
        </div>
      </div>
    </div>
  );
}
