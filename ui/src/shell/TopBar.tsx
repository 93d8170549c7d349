import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/ops';
import type { Account, EnrichProgress, PageStatus } from '../api/types';
import { errorText } from '../lib/errors';
import { statusChip } from '../lib/labels';
import { count, percent } from '../lib/progress';
import { fmtElapsed } from '../lib/time';
import { useUi } from '../ui/context';

export interface BusyNote {
  note: string;
  since: number;
}

interface Props {
  account: Account;
  page: PageStatus | null;
  /** The last polls of the page status got no answer. */
  pageStale?: boolean;
  busy: Record<string, BusyNote>;
  enrich: Record<string, EnrichProgress>;
}

/** Redraws once a second while any account is busy. */
function useClock(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

export function BusyPill({ note, enrich, now }: { note: BusyNote; enrich?: EnrichProgress; now: number }) {
  const title = enrich?.name ? `${note.note} · ${enrich.name}` : note.note;
  const pct = enrich ? percent(enrich.done, enrich.total) : 0;
  return (
    <span class="task-pill" title={title}>
      <span class="task-spin" />
      <span class="task-text">{note.note}</span>
      <span class="task-time">{fmtElapsed(now - note.since)}</span>
      {enrich && (
        <>
          <span class="task-count">
            {count(enrich.done) + 1}/{count(enrich.total)}
          </span>
          <span class="task-bar" style={{ width: `${pct}%` }} />
        </>
      )}
    </span>
  );
}

export function TopBar({ account, page, pageStale = false, busy, enrich }: Props) {
  const ui = useUi();
  const now = useClock(Object.keys(busy).length > 0);
  const chip = statusChip(account, page, pageStale);
  const note = busy[account.id];
  // the chip is cut to the room left in the bar: its whole text on hover
  const whole = chip.title?.includes(chip.text) ? chip.title : chip.title ? `${chip.text}\n${chip.title}` : chip.text;

  const rename = async () => {
    const name = await ui.prompt('Tên mới cho tài khoản', account.name, { ok: 'Đổi tên' });
    if (name === null || !name.trim()) return;
    try {
      await api.renameAccount(account.id, name.trim());
    } catch (e) {
      ui.toast(errorText(e));
    }
  };
  const remove = async () => {
    const yes = await ui.confirm(
      `Xoá "${account.name}"? Phiên đăng nhập, danh bạ và lịch gửi của tài khoản này sẽ bị xoá.`,
      { ok: 'Xoá', danger: true },
    );
    if (!yes) return;
    try {
      await api.removeAccount(account.id);
    } catch (e) {
      ui.toast(errorText(e));
    }
  };

  return (
    <div class="topbar">
      <div class="acct-title" title={account.zaloName ? `${account.name} · ${account.zaloName}` : account.name}>
        {account.name}
        {account.zaloName && <span class="muted"> · {account.zaloName}</span>}
      </div>
      <span class={`status ${chip.cls}`} title={whole}>
        {chip.text}
      </span>
      {note && <BusyPill note={note} enrich={enrich[account.id]} now={now} />}
      <div class="grow" />
      <button onClick={rename}>Đổi tên</button>
      <button class="danger" onClick={remove}>
        Xoá
      </button>
    </div>
  );
}
