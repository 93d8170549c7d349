import type { Account, UpdateInfo, UpdateProgress } from '../api/types';
import { shell } from '../api/ops';
import { errorText } from '../lib/errors';
import { isFacebook, isWebAddress, kindLabel, statusDotClass, statusLabel } from '../lib/labels';
import { percent } from '../lib/progress';
import { useUi } from '../ui/context';
import { Avatar } from '../ui/widgets';
import { SUPPORT_LINKS } from './links';

interface Props {
  accounts: Account[];
  selectedId: string;
  settingsOpen: boolean;
  version: string | null;
  update: UpdateInfo | null;
  progress: UpdateProgress | null;
  onSelect(a: Account): void;
  onAdd(kind: 'zalo' | 'facebook'): void;
  onOpenSettings(): void;
  onUpdate(): void;
}

export function updateText(p: UpdateProgress): string {
  return p.total != null && Number(p.total) > 0
    ? `Đang tải bản mới… ${percent(p.downloaded, p.total)}%`
    : 'Đang cài bản mới…';
}

export function Sidebar(p: Props) {
  const ui = useUi();
  return (
    <aside class="sidebar">
      <div class="brand">Quorvane</div>
      <div class="acct-list">
        {p.accounts.map((a) => (
          <button
            key={a.id}
            class={a.id === p.selectedId ? 'acct-item active' : 'acct-item'}
            title={`${kindLabel(a.kind)} · ${statusLabel(a.status)}`}
            onClick={() => p.onSelect(a)}
          >
            <span class={`dot ${statusDotClass(a.status)}`} />
            {isWebAddress(a.avatar) && <Avatar class="acct-avatar" src={a.avatar} />}
            <span class="acct-text">
              <span class="acct-name">
                {isFacebook(a) && <span class="acct-kind">FB</span>}
                {a.name}
              </span>
              <small>{a.zaloName || statusLabel(a.status)}</small>
            </span>
          </button>
        ))}
      </div>
      <button class="primary" onClick={() => p.onAdd('zalo')}>
        + Thêm tài khoản Zalo
      </button>
      <button title="Đăng nhập Facebook trong app để đăng bài lên nhóm" onClick={() => p.onAdd('facebook')}>
        + Thêm tài khoản Facebook
      </button>
      <div class="side-spacer" />
      {p.update && (
        <button
          class="side-item update-item"
          title={p.update.notes || `Đang dùng bản ${p.update.current}`}
          disabled={p.progress !== null}
          onClick={p.onUpdate}
        >
          {p.progress ? (
            <span>{updateText(p.progress)}</span>
          ) : (
            <>
              <span>Có bản {p.update.version}</span>
              <small>Bấm để cập nhật</small>
            </>
          )}
        </button>
      )}
      <button
        class={p.settingsOpen ? 'side-item active' : 'side-item'}
        title="Cài đặt chung cho mọi tài khoản: thông báo, khay hệ thống, khởi động cùng máy, cập nhật"
        onClick={p.onOpenSettings}
      >
        <span>Cài đặt ứng dụng</span>
        <small>Thông báo, khay, khởi động cùng máy</small>
      </button>
      <div class="side-links">
        {SUPPORT_LINKS.map((l) => (
          <button
            class="side-link"
            title={l.title}
            onClick={() => shell.openUrl(l.url).catch((e) => ui.toast(errorText(e)))}
          >
            <span class="side-link-icon">{l.icon}</span>
            <span class="grow">{l.label}</span>
            <span class="muted">↗</span>
          </button>
        ))}
      </div>
      <div class="version muted" title="Phiên bản Quorvane">
        Quorvane v{p.version ?? '…'}
      </div>
    </aside>
  );
}
