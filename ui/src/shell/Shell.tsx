// The frame of the UI: account list, add flows, top bar, tab bar, the
// application settings, the page-status poll and the UI-wide event reactions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, events, shell } from '../api/ops';
import { isArray } from '../lib/same';
import type { Account, EnrichProgress, PageStatus, UpdateInfo, UpdateProgress, WindowBusy, ZaloExport } from '../api/types';
import { errorText } from '../lib/errors';
import { isUnanswered, mainTab } from '../lib/labels';
import { fmtAbs } from '../lib/time';
import { forgetAccountsBut, storageGet, storageSet } from '../lib/storage';
import { Toast, useUi, watchDialogs } from '../ui/context';
import { leave } from '../ui/widgets';
import { useEvent } from '../ui/hooks';
import { AppSettingsScreen } from './AppSettings';
import { FirstRun } from './FirstRun';
import { Placement } from './placement';
import { ShellContext, type ShellServices } from './ShellContext';
import { Sidebar } from './Sidebar';
import { bulkEndText, recordBulkEvent } from '../tabs/friends/bulkEnd';
import { TabContent } from '../tabs/TabContent';
import { TabBar } from './TabBar';
import { TopBar, type BusyNote } from './TopBar';
import { shownTab } from './tabs';

export const PAGE_STATUS_MS = 5000;
/** Polls in a row without an answer after which the kept status is marked. */
export const PAGE_STATUS_STALE_AFTER = 3;

export function Shell() {
  const ui = useUi();
  const [accounts, setAccounts] = useState<Account[] | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  const [tab, setTab] = useState('zalo');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [page, setPage] = useState<PageStatus | null>(null);
  const [pageMisses, setPageMisses] = useState(0);
  const pagePolls = useRef({ sent: 0, applied: 0 });
  const [busy, setBusy] = useState<Record<string, BusyNote>>({});
  const [enrich, setEnrich] = useState<Record<string, EnrichProgress>>({});
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [syncCounter, setSyncCounter] = useState(0);
  const [syncRunning, setSyncRunning] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const accountsRef = useRef<Account[] | null>(null);
  accountsRef.current = accounts;

  const services = useMemo<ShellServices>(
    () => ({ placement: new Placement((id, box) => api.setZaloViewport(id, box)) }),
    [],
  );
  useEffect(() => watchDialogs((open) => services.placement.setDialogOpen(open)), [services]);
  // The toast lies in a strip at the bottom of the main area that the
  // content and the page views always leave free, so it covers no control,
  // and nothing moves when it comes or goes. The strip fits one line; a
  // taller toast makes it taller for good (the content ends higher once).
  const [toastRoom, setToastRoom] = useState(0);
  const reserveToast = useCallback((px: number) => setToastRoom((r) => Math.max(r, px)), []);
  // the control just used stays in view when its pane gets shorter
  useLayoutEffect(() => {
    if (toastRoom) (document.activeElement as HTMLElement | null)?.scrollIntoView?.({ block: 'nearest' });
  }, [toastRoom]);

  const select = (id: string | null) => {
    selectedRef.current = id;
    setSelectedId(id);
  };

  const loadAccounts = useCallback(() => {
    api
      .listAccounts()
      .then((list) => {
        // a removed account leaves nothing behind in the UI
        forgetAccountsBut(list.map((a) => a.id));
        setAccounts(list);
        const cur = selectedRef.current;
        select(cur && list.some((a) => a.id === cur) ? cur : (list[0]?.id ?? null));
      })
      .catch((e) => ui.toast(errorText(e)));
  }, [ui]);

  useEffect(() => {
    shell
      .appVersion()
      .then((v) => setVersion(String(v)))
      .catch(() => {});
    loadAccounts();
    // The first date written makes the formatter, some tens of ms: here
    // rather than in the first long list opened.
    fmtAbs(0);
  }, [loadAccounts]);

  // Page status of the selected account. The last known status stays until a
  // newer answer replaces it: a poll whose status call got no answer from the
  // page (or failed) keeps it, and after a few such polls it is marked as not
  // current. A reply that comes back after the selection moved on belongs to
  // another account, and one older than the last applied is dropped.
  const refreshPage = useCallback(() => {
    const id = selectedRef.current;
    if (!id) return;
    const polls = pagePolls.current;
    const seq = ++polls.sent;
    const current = () => selectedRef.current === id && seq > polls.applied;
    api
      .zaloStatus(id)
      .then((r) => {
        if (!current()) return;
        polls.applied = seq;
        const status = r && typeof r === 'object' ? r : null;
        if (isUnanswered(status)) {
          setPage((old) => old ?? status);
          setPageMisses((n) => n + 1);
        } else {
          setPage(status);
          setPageMisses(0);
        }
      })
      .catch(() => {
        if (!current()) return;
        polls.applied = seq;
        setPageMisses((n) => n + 1);
      });
  }, []);
  useEffect(() => {
    setPage(null);
    setPageMisses(0);
    pagePolls.current.applied = pagePolls.current.sent;
    if (!selectedId) return;
    refreshPage();
    const t = setInterval(refreshPage, PAGE_STATUS_MS);
    return () => clearInterval(t);
  }, [selectedId, refreshPage]);

  // UI-wide event reactions.
  useEvent(events.onAccountsChanged, loadAccounts);
  useEvent(events.onWindowBusy, (e: WindowBusy) => {
    if (!e || typeof e.accountId !== 'string') return;
    setBusy((m) => {
      const next = { ...m };
      if (e.busy) next[e.accountId] = { note: e.note || 'Đang thao tác trong Zalo', since: Date.now() };
      else delete next[e.accountId];
      return next;
    });
  });
  useEvent(events.onFbEnrichProgress, (e: EnrichProgress) => {
    if (!e || typeof e.accountId !== 'string') return;
    setEnrich((m) => {
      const next = { ...m };
      if (Number(e.done) >= Number(e.total)) delete next[e.accountId];
      else next[e.accountId] = e;
      return next;
    });
  });
  useEvent(events.onContactsChanged, (e) => {
    setSyncCounter((n) => n + 1);
    if (e?.auto) ui.toast(`Đã tự đồng bộ tài khoản mới: ${e.friends} bạn bè, ${e.groups} nhóm`);
  });
  useEvent(events.onUpdateAvailable, (info) => setUpdate(info));
  useEvent(events.onUpdateProgress, (p) => setProgress(p));
  useEvent(events.onFacebookCheckpoint, (e) => {
    const name = accountsRef.current?.find((a) => a.id === e?.accountId)?.name ?? '';
    ui.toast(`Facebook yêu cầu xác minh tài khoản "${name}": mở tab Facebook và làm theo hướng dẫn trên trang.`);
  });
  // A bulk recall that ends with a note (not ready, QR login, stopped) is
  // told wherever the user is; the friends tab keeps it until closed.
  useEvent(events.onFriendsBulk, (b) => {
    const end = recordBulkEvent(b);
    if (end) ui.toast(bulkEndText(end));
  });
  useEvent(events.onZaloExport, (e: ZaloExport) => {
    void pageExport(e);
  });

  async function pageExport(e: ZaloExport) {
    let dir = storageGet('export_dir');
    if (!dir) {
      try {
        dir = await shell.pickFolder();
      } catch (err) {
        ui.toast(errorText(err));
        return;
      }
      if (!dir) return;
      storageSet('export_dir', dir);
    }
    ui.toast(`Đang xuất hội thoại ${e.name}…`);
    try {
      const r = await api.exportConversation(e.accountId, e.targetId, e.name, dir, 2000, true);
      ui.toast(`Đã xuất ${e.name}: ${r.dir}`);
      api.zaloCall(e.accountId, 'toast', { text: `Đã xuất ${r.messages} tin nhắn vào ${r.dir}`, ok: true }).catch(() => {});
    } catch (err) {
      const text = errorText(err);
      ui.toast(text);
      api.zaloCall(e.accountId, 'toast', { text: `Xuất thất bại: ${text}`, ok: false }).catch(() => {});
    }
  }

  // Contact sync for the contacts tab.
  const syncContacts = useCallback(
    async (accountId: string) => {
      setSyncRunning(true);
      try {
        const rows = (await api.syncContacts(accountId)) as { kind?: string }[];
        const list = isArray(rows) ? rows : [];
        const f = list.filter((r) => r?.kind === 'friend').length;
        const g = list.filter((r) => r?.kind === 'group').length;
        ui.toast(`Đồng bộ xong: ${f} bạn bè, ${g} nhóm`);
        setSyncCounter((n) => n + 1);
      } catch (e) {
        ui.toast(errorText(e));
      } finally {
        setSyncRunning(false);
      }
    },
    [ui],
  );

  const addAccount = async (kind: 'zalo' | 'facebook') => {
    const name = await ui.prompt(
      kind === 'facebook'
        ? 'Tên gợi nhớ cho tài khoản Facebook mới (vd: FB Shop, FB cá nhân)'
        : 'Tên gợi nhớ cho tài khoản mới (vd: Shop A, Cá nhân)',
      '',
      { ok: 'Thêm' },
    );
    if (name === null) return;
    try {
      const acc = await api.addAccount(name.trim(), kind);
      show(acc.id, kind === 'facebook' ? 'facebook' : 'zalo');
      ui.toast(
        kind === 'facebook'
          ? 'Đăng nhập Facebook ngay trong tab Facebook (app không lưu mật khẩu).'
          : 'Mở tab Zalo và quét mã QR để đăng nhập.',
      );
    } catch (e) {
      ui.toast(errorText(e));
    }
  };

  const startUpdate = async () => {
    setProgress({ downloaded: 0, total: null });
    try {
      await api.installUpdate();
    } catch (e) {
      setProgress(null);
      ui.toast(errorText(e));
    }
  };

  if (accounts === null) return <div class="center muted">Đang tải…</div>;
  if (accounts.length === 0) {
    return (
      <>
        <FirstRun
          onAdded={(acc) => {
            // The core's "accounts-changed" brings the new account in.
            if (acc) setTab(mainTab(acc));
          }}
        />
        <Toast />
      </>
    );
  }

  const account = accounts.find((a) => a.id === selectedId) ?? accounts[0];
  const shown = shownTab(account, tab);
  // Shows another account, tab or the application settings. That closes the
  // screen on show: an editor in it holding changes not saved asks first.
  const show = (id: string, key: string, settings = false) => {
    const go = () => {
      select(id);
      setSettingsOpen(settings);
      setTab(key);
    };
    if (id === account.id && key === shown && settings === settingsOpen) go();
    else leave(ui, go);
  };

  return (
    <ShellContext.Provider value={services}>
      <div class="app">
        <Sidebar
          accounts={accounts}
          selectedId={account.id}
          settingsOpen={settingsOpen}
          version={version}
          update={update}
          progress={progress}
          onSelect={(a) => show(a.id, mainTab(a))}
          onAdd={addAccount}
          onOpenSettings={() => show(account.id, tab, true)}
          onUpdate={startUpdate}
        />
        <main class="main" style={{ '--toast': `${toastRoom}px` }}>
          {settingsOpen ? (
            <>
              <div class="topbar">
                <div class="acct-title">Cài đặt ứng dụng</div>
              </div>
              <div class="content">
                <AppSettingsScreen />
              </div>
            </>
          ) : (
            <>
              <TopBar
                account={account}
                page={page}
                pageStale={pageMisses >= PAGE_STATUS_STALE_AFTER}
                busy={busy}
                enrich={enrich}
              />
              <TabBar account={account} shown={shown} onSelect={(k) => show(account.id, k)} />
              <div class="content">
                <TabContent
                  key={account.id}
                  tab={shown}
                  account={account}
                  page={page}
                  refreshPage={refreshPage}
                  selectTab={(k) => show(account.id, k)}
                  syncCounter={syncCounter}
                  syncRunning={syncRunning}
                  syncContacts={syncContacts}
                />
              </div>
            </>
          )}
          <Toast reserve={reserveToast} />
        </main>
      </div>
    </ShellContext.Provider>
  );
}
