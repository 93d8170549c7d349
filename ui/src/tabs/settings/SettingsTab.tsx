// The account settings tab ("Cài đặt"): the account pane, the safe-sending
// form and, for Zalo accounts, the templates editor.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api/ops';
import type { Account, AccountSettings, SendStatus, Template } from '../../api/types';
import { errorText } from '../../lib/errors';
import { isFacebook } from '../../lib/labels';
import { fmtAbs } from '../../lib/time';
import { useUi } from '../../ui/context';
import { PlaceholderChips, cancelOnEscape, closeEditor, insertToken, useHeld, waitingNote } from '../../ui/widgets';
import { applyForm, CAP_LABELS, capsRefusal, formOf, type SafeForm } from './safe';

type Sub = 'account' | 'safe' | 'templates';

export interface SettingsTabProps {
  account: Account;
  pane: ComponentChildren;
}

function SafeCard(p: {
  account: Account;
  form: SafeForm | null;
  setForm(f: SafeForm): void;
  status: SendStatus | null;
  save(): void;
  saved: boolean;
}) {
  const fb = isFacebook(p.account);
  const f = p.form;
  const st = p.status;
  const set = (patch: Partial<SafeForm>) => f && p.setForm({ ...f, ...patch });
  const num = (key: 'dailyCap' | 'phoneDailyCap' | 'fbDailyCap', label: string) => (
    <label>
      {label}
      <input
        type="number"
        min={0}
        value={f ? f[key] : ''}
        onInput={(e) => set({ [key]: (e.target as HTMLInputElement).value } as Partial<SafeForm>)}
      />
    </label>
  );
  return (
    <div class="card wide safe-card">
      <h3>
        {fb ? 'Giờ đăng an toàn' : 'Giờ gửi an toàn'} · {p.account.name}
      </h3>
      <p class="muted">
        {fb
          ? 'Cài đặt riêng cho tài khoản này. Facebook khoá tài khoản đăng nhóm hàng loạt: không đăng lúc đêm khuya và không quá vài bài một ngày. Bài tới giờ trong lúc bị chặn sẽ tự chờ, không bị mất.'
          : 'Cài đặt riêng cho tài khoản này. Giữ cho tài khoản Zalo trông giống người thật: không nhắn lúc đêm khuya và không gửi quá nhiều tin một ngày. Tin đến hạn trong lúc bị chặn sẽ tự chờ, không bị mất.'}
      </p>
      <label class="inline">
        <input
          type="checkbox"
          checked={!!f?.quietEnabled}
          onChange={(e) => set({ quietEnabled: (e.target as HTMLInputElement).checked })}
        />
        {fb ? 'Không đăng bài trong khung giờ im lặng' : 'Không gửi tin trong khung giờ im lặng'}
      </label>
      <div class="row two-col">
        <label>
          Từ
          <input
            type="time"
            disabled={!f?.quietEnabled}
            value={f?.quietFrom ?? ''}
            onInput={(e) => set({ quietFrom: (e.target as HTMLInputElement).value })}
          />
        </label>
        <label>
          Đến
          <input
            type="time"
            disabled={!f?.quietEnabled}
            value={f?.quietTo ?? ''}
            onInput={(e) => set({ quietTo: (e.target as HTMLInputElement).value })}
          />
        </label>
      </div>
      {fb ? (
        <>
          {num('fbDailyCap', CAP_LABELS.fbDailyCap)}
          <small>Khuyến nghị 3–5 với tài khoản mới, đếm lại từ 0 giờ mỗi ngày. Bài vượt hạn mức chờ sang ngày mai.</small>
        </>
      ) : (
        <>
          {num('dailyCap', CAP_LABELS.dailyCap)}
          <small>Khuyến nghị 100–200 với tài khoản mới, đếm lại từ 0 giờ mỗi ngày.</small>
          {st && st.dailyCap > 0 && (
            <small class="sent-today">
              Hôm nay đã gửi: {st.sentToday}/{st.dailyCap}
            </small>
          )}
          {num('phoneDailyCap', CAP_LABELS.phoneDailyCap)}
          <small>
            Người nhận nhập từ CSV số điện thoại được tìm qua ô tìm kiếm của Zalo. Zalo chặn tìm theo số khi lạm dụng và có
            thể khoá tài khoản nhắn người lạ hàng loạt; để thấp (10–20) và tăng dần. Tin vượt hạn mức chờ sang ngày mai.
          </small>
          {st && (
            <small class="phone-sent">
              Hôm nay đã gửi theo số điện thoại: {st.phoneSentToday}
              {st.phoneDailyCap > 0 ? `/${st.phoneDailyCap}` : ' (không giới hạn)'}
            </small>
          )}
        </>
      )}
      <div class="row">
        <button class="primary" disabled={!f} onClick={p.save}>
          Lưu
        </button>
        {p.saved && <span class="ok small">Đã lưu</span>}
        {st?.quietNow && <span class="muted small">Hiện đang trong khung giờ im lặng.</span>}
      </div>
    </div>
  );
}

type Editing = null | 'new' | string;

/** The template editor's unsaved state; the tab holds it so that it
 *  survives a change of sub-tab. */
export interface TemplateDraft {
  editing: Editing;
  name: string;
  text: string;
}
const NO_DRAFT: TemplateDraft = { editing: null, name: '', text: '' };

function TemplatesCard({
  account,
  templates,
  waiting,
  reload,
  draft,
  setDraft,
  changed,
  held,
}: {
  account: Account;
  templates: Template[];
  waiting: string | null;
  reload(): Promise<void>;
  draft: TemplateDraft;
  setDraft(update: (d: TemplateDraft) => TemplateDraft): void;
  changed: boolean;
  held: ReturnType<typeof useHeld>;
}) {
  const ui = useUi();
  const { editing, name, text } = draft;
  const setEditing = (e: Editing) => setDraft((d) => ({ ...d, editing: e }));
  const setName = (v: string) => setDraft((d) => ({ ...d, name: v }));
  const setText = (v: string) => setDraft((d) => ({ ...d, text: v }));
  const nameBox = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    if (editing !== null) nameBox.current?.focus();
  }, [editing]);

  const edited = editing && editing !== 'new' ? templates.find((t) => t.id === editing) : undefined;
  // every way of closing the editor (its "Huỷ", Escape, another template's
  // "Sửa") asks before dropping changes
  const close = (then: () => void) => closeEditor(ui, changed, then);
  const open = (t: Template | null) =>
    close(() => setDraft(() => ({ editing: t ? t.id : 'new', name: t?.name ?? '', text: t?.text ?? '' })));
  const cancel = () => void close(() => setEditing(null));

  const save = async () => {
    if (!name.trim()) {
      ui.toast('Nhập tên mẫu');
      return;
    }
    if (!text.trim() && !edited?.images?.length) {
      ui.toast('Nhập nội dung mẫu');
      return;
    }
    await ui.run(async () => {
      await api.saveTemplate({
        accountId: account.id,
        id: edited ? edited.id : null,
        name: name.trim(),
        text,
        images: edited?.images ?? [],
        splitImages: edited?.splitImages ?? false,
      });
      setEditing(null);
      await reload();
      ui.toast(edited ? 'Đã cập nhật mẫu' : 'Đã thêm mẫu');
    });
  };

  const remove = async (t: Template) => {
    if (!(await ui.confirm(`Xoá mẫu "${t.name}"?`, { ok: 'Xoá', danger: true }))) return;
    await ui.run(async () => {
      await api.deleteTemplate(t.id);
      await reload();
    });
  };

  const editor = (
    <div
      class="tpl-edit"
      data-focus-back={edited ? `.templates-card [data-id="${edited.id}"] .tpl-actions button` : '.templates-card>.row>button'}
      onKeyDown={cancelOnEscape(cancel)}
      {...held}
    >
      <label>
        Tên mẫu
        <input
          ref={nameBox}
          type="text"
          placeholder="VD: Khuyến mãi cuối tuần"
          value={name}
          onInput={(e) => setName((e.target as HTMLInputElement).value)}
        />
      </label>
      <label>
        Nội dung
        <textarea
          rows={5}
          placeholder="{Chào|Hi} {name}, …"
          value={text}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        />
      </label>
      <PlaceholderChips spintaxTitle="Mỗi tin chọn ngẫu nhiên một cách viết" onInsert={(t) => setText(insertToken(text, t))} />
      <div class="row">
        <button class="primary" onClick={() => void save()}>
          Lưu mẫu
        </button>
        <button onClick={cancel}>Huỷ</button>
      </div>
    </div>
  );

  return (
    <div class="card wide templates-card">
      <div class="row">
        <h3 class="grow">
          Mẫu tin nhắn của {account.name} ({templates.length})
        </h3>
        <button class="primary" disabled={editing === 'new'} onClick={() => void open(null)}>
          + Thêm mẫu
        </button>
      </div>
      <p class="muted">
        Sửa trực tiếp ở đây, hoặc lưu từ ô soạn tin ở tab Danh bạ (nút "Lưu mẫu", có kèm ảnh). Mỗi tài khoản có bộ mẫu riêng.
      </p>
      {!templates.length && editing !== 'new' && <p class="muted">{waiting ?? 'Chưa có mẫu nào.'}</p>}
      <div class="tpl-list">
        {editing === 'new' && editor}
        {templates.map((t) =>
          editing === t.id ? (
            editor
          ) : (
            <div key={t.id} data-id={t.id}>
              <div class="tpl-main">
                <b>{t.name}</b>
                <small>
                  {' · '}
                  {t.images?.length ? `${t.images.length} ảnh · ` : ''}sửa {fmtAbs(t.updatedAt)}
                </small>
                <pre>{t.text || '(chỉ ảnh)'}</pre>
              </div>
              <div class="tpl-actions">
                <button class="small" onClick={() => void open(t)}>
                  Sửa
                </button>
                <button class="small danger" onClick={() => void remove(t)}>
                  Xoá
                </button>
              </div>
            </div>
          ),
        )}
      </div>
    </div>
  );
}

export function SettingsTab({ account, pane }: SettingsTabProps) {
  const ui = useUi();
  const id = account.id;
  const fb = isFacebook(account);
  const [sub, setSubState] = useState<Sub>('account');
  const [status, setStatus] = useState<SendStatus | null>(null);
  const [loaded, setLoaded] = useState<AccountSettings | null>(null);
  const [form, setForm] = useState<SafeForm | null>(null);
  const [templates, setTemplates] = useState<Template[]>([]);
  // the templates' first answer, or the error of a first load that failed
  const [answered, setAnswered] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [draft, setDraft] = useState<TemplateDraft>(NO_DRAFT);
  // the template editor's changes not saved (the draft outlives its sub-tab)
  const base = templates.find((t) => t.id === draft.editing);
  const changed = draft.editing !== null && (draft.name !== (base?.name ?? '') || draft.text !== (base?.text ?? ''));
  const held = useHeld(changed);
  const body = useRef<HTMLDivElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  const loadTemplates = () =>
    api
      .listTemplates(id)
      .then((t) => {
        setTemplates(t as Template[]);
        setAnswered(true);
      })
      .catch((e) => {
        setFailure(errorText(e));
        ui.toast(errorText(e));
      });

  const loadAll = () => {
    api
      .schedulerInfo(id)
      .then((s) => setStatus(s as SendStatus))
      .catch((e) => ui.toast(errorText(e)));
    api
      .accountSettings(id)
      .then((s) => {
        setLoaded(s);
        setForm(formOf(s));
      })
      .catch((e) => ui.toast(errorText(e)));
    void loadTemplates();
  };
  useEffect(loadAll, [id]);

  const setSub = (s: Sub) => {
    setSubState(s);
    if (body.current) body.current.scrollTop = 0;
  };

  const save = async () => {
    if (!loaded || !form) return;
    const ok = await ui.run(async () => {
      const refusal = capsRefusal(form);
      if (refusal) throw refusal;
      // Read again: the PIN field or the tray may have changed other fields
      // since this tab loaded; only the form's own fields are replaced.
      const current = await api.accountSettings(id);
      await api.saveAccountSettings(id, applyForm(current, form));
      return true;
    });
    if (!ok) return;
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), 2000);
    loadAll();
  };

  const subs: [Sub, string][] = fb
    ? [
        ['account', 'Tài khoản'],
        ['safe', 'Giờ đăng an toàn'],
      ]
    : [
        ['account', 'Tài khoản'],
        ['safe', 'Giờ gửi an toàn'],
        ['templates', `Mẫu tin nhắn (${templates.length})`],
      ];

  return (
    <div class="settings">
      <div class="seg settings-seg">
        {subs.map(([k, label]) => (
          <button class={sub === k ? 'active' : undefined} onClick={() => setSub(k)}>
            {label}
          </button>
        ))}
      </div>
      <div class="settings-body" ref={body}>
        {sub === 'account' && pane}
        {sub === 'safe' && (
          <SafeCard account={account} form={form} setForm={setForm} status={status} save={() => void save()} saved={saved} />
        )}
        {sub === 'templates' && !fb && (
          <TemplatesCard
            account={account}
            templates={templates}
            waiting={waitingNote(answered, failure)}
            reload={loadTemplates}
            draft={draft}
            setDraft={setDraft}
            changed={changed}
            held={held}
          />
        )}
      </div>
    </div>
  );
}
