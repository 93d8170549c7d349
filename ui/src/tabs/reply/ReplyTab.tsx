// The auto-reply tab ("Trả lời tự động"): the account's switch and the log of
// recent replies on the left; the per-conversation overrides and the rules,
// with their form, on the right. Replying itself is the core's loop.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../api/ops';
import { isArray, same } from '../../lib/same';
import type { Account, AutoReply, AutoReplyLog, ThreadOverride } from '../../api/types';
import { errorText } from '../../lib/errors';
import { fmtAbs, fmtRel } from '../../lib/time';
import { useUi } from '../../ui/context';
import { useEvent, useLatest, useMinute } from '../../ui/hooks';
import { PlaceholderChips, Toggle, cancelOnEscape, closeEditor, insertToken, useHeld, waitingNote } from '../../ui/widgets';
import {
  MATCH_MODES,
  NEW_RULE,
  PAUSE_LABEL,
  SCOPES,
  firstKeyword,
  formOf,
  keywordPieces,
  pauseValue,
  blankRulesText,
  ruleMeta,
  rulesSummary,
  saveInput,
  todayCounts,
  toggledInput,
  type Editing,
  type RuleForm,
} from './model';

/** Newest log entries the tab asks for. */
export const LOG_LIMIT = 200;

const OVERRIDES_NOTE =
  'Đặt từ tab Zalo (nút "🤖 Tự trả lời" trên hội thoại). "Bật" trả lời mọi tin đến của hội thoại đó, kể cả khi công tắc chung tắt; "Tắt" bỏ qua mọi luật.';
const RULES_NOTE =
  'Tin mới khớp từ khoá thì trả lời ngay, luật đứng trên được ưu tiên. Có dùng biến và spintax. Tin của chính mình và tin đã đọc không tính. Chỗ nào có [điền …] trong luật mẫu thì sửa cho đúng shop của bạn.';
const EMPTY_LOG =
  'Chưa trả lời ai. Khi có tin nhắn đến khớp từ khoá, dòng trả lời sẽ hiện ở đây kèm tin gốc và nội dung đã gửi.';

const value = (e: Event) => (e.target as HTMLInputElement).value;

/** The rule form; it takes the keyboard as it opens, and gives it back to
 *  its opener (`back`, a selector) as it closes. */
function RuleEditor(p: { form: RuleForm; set(f: RuleForm): void; save(): void; cancel(): void; back: string; changed: boolean }) {
  const f = p.form;
  const set = (patch: Partial<RuleForm>) => p.set({ ...f, ...patch });
  const first = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => first.current?.focus(), []);
  const held = useHeld(p.changed);
  return (
    <div class="tpl-edit rule-edit" data-focus-back={p.back} onKeyDown={cancelOnEscape(p.cancel)} {...held}>
      <label>
        Từ khoá (mỗi dòng hoặc cách nhau bằng dấu phẩy; không phân biệt hoa thường)
        <textarea ref={first} rows={2} placeholder={'giá, bảng giá\nship'} value={f.keywords} onInput={(e) => set({ keywords: value(e) })} />
      </label>
      <div class="row two-col">
        <label>
          Cách so khớp
          <select value={f.matchMode} onChange={(e) => set({ matchMode: value(e) })}>
            {MATCH_MODES.map(([k, label]) => (
              <option value={k}>{label}</option>
            ))}
          </select>
        </label>
        <label>
          Áp dụng cho
          <select value={f.scope} onChange={(e) => set({ scope: value(e) })}>
            {SCOPES.map(([k, label]) => (
              <option value={k}>{label}</option>
            ))}
          </select>
        </label>
      </div>
      <label>
        Nội dung trả lời
        <textarea rows={4} placeholder="{Chào|Hi} {name}, shop gửi bảng giá…" value={f.reply} onInput={(e) => set({ reply: value(e) })} />
      </label>
      <PlaceholderChips spintaxTitle="Mỗi lần chọn ngẫu nhiên một cách viết" onInsert={(t) => set({ reply: insertToken(f.reply, t) })} />
      <label>
        {PAUSE_LABEL}
        <input
          type="number"
          min={0}
          value={f.pause}
          onInput={(e) => set({ pause: value(e) })}
          onChange={(e) => {
            const typed = value(e);
            if (typed.trim() !== '' && Number(typed) < 0) set({ pause: pauseValue(typed) });
          }}
        />
      </label>
      <div class="row">
        <button class="primary" onClick={p.save}>
          Lưu luật
        </button>
        <button onClick={p.cancel}>Huỷ</button>
      </div>
    </div>
  );
}

export function ReplyTab({ account }: { account: Account }) {
  const ui = useUi();
  const id = account.id;
  const [on, setOn] = useState(false);
  const [rules, setRules] = useState<AutoReply[]>([]);
  const [log, setLog] = useState<AutoReplyLog[]>([]);
  const [overrides, setOverrides] = useState<ThreadOverride[]>([]);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [form, setForm] = useState<RuleForm>(NEW_RULE);
  // which of the two lists has had its first answer
  const [answered, setAnswered] = useState({ rules: false, log: false });
  const [failure, setFailure] = useState<string | null>(null);
  const latest = useLatest();
  // Bumped when the user moves the switch: a load started before that does
  // not move it back.
  const switchMoves = useRef(0);

  const load = useCallback(() => {
    const current = latest();
    const moves = switchMoves.current;
    const fail = (e: unknown) => {
      if (!current()) return;
      setFailure(errorText(e));
      ui.toast(errorText(e));
    };
    const got = (key: 'rules' | 'log') => setAnswered((a) => (a[key] ? a : { ...a, [key]: true }));
    const list = <T,>(v: unknown) => (isArray(v) ? (v as T[]) : []);
    api
      .accountSettings(id)
      .then((s) => current() && moves === switchMoves.current && setOn(!!s?.autoReplyEnabled))
      .catch(fail);
    api
      .listAutoReplies(id)
      .then((r) => {
        if (!current()) return;
        setRules(list<AutoReply>(r));
        got('rules');
      })
      .catch(fail);
    api
      .autoReplyLog(id, LOG_LIMIT)
      .then((l) => {
        if (!current()) return;
        setLog(list<AutoReplyLog>(l));
        got('log');
      })
      .catch(fail);
    api
      .listThreadAutoReply(id)
      .then((o) => current() && setOverrides(list<ThreadOverride>(o)))
      .catch(fail);
  }, [id, ui, latest]);

  useEffect(load, [load]);
  useEvent(events.onAutoReply, load);
  useEvent(events.onThreadAutoReply, load);

  const toggleSwitch = async (next: boolean) => {
    // Turning on: the rules as stored now; replies still holding a blank of
    // the sample rules would go out as written, so the user is asked first.
    const list = next ? await ui.run(() => api.listAutoReplies(id)) : rules;
    if (!isArray(list)) return;
    const blanks = blankRulesText(next ? list : []);
    if (blanks && !(await ui.confirm(blanks, { ok: 'Vẫn bật', cancel: 'Chưa bật' }))) return;
    setOn(next);
    switchMoves.current++;
    const saved = await ui.run(async () => {
      const current = await api.accountSettings(id);
      await api.saveAccountSettings(id, { ...current, autoReplyEnabled: next });
      return true;
    });
    if (saved && next && !list.some((r) => r.enabled)) ui.toast('Đã bật, nhưng chưa có luật nào. Thêm luật bên dưới.');
  };

  // what the form held when it opened: closing it asks before dropping changes
  const base = rules.find((r) => r.id === editing);
  const changed = editing !== null && !same(form, base ? formOf(base) : NEW_RULE);
  // every way of closing the form (its "Huỷ", Escape, another rule's "Sửa")
  const close = (then: () => void) => closeEditor(ui, changed, then);
  const open = (r: AutoReply | null) =>
    close(() => {
      setEditing(r ? r.id : 'new');
      setForm(r ? formOf(r) : NEW_RULE);
    });

  const save = async () => {
    if (editing === null) return;
    const out = saveInput(id, editing, form, rules);
    if ('refusal' in out) {
      ui.toast(out.refusal);
      return;
    }
    const saved = await ui.run(async () => {
      await api.saveAutoReply(out.input);
      return true;
    });
    if (!saved) return;
    setEditing(null);
    load();
  };

  const toggleRule = (r: AutoReply) =>
    ui.run(async () => {
      await api.saveAutoReply(toggledInput(r));
      load();
    });

  const remove = async (r: AutoReply) => {
    if (!(await ui.confirm(`Xoá luật "${firstKeyword(r.keywords)}"?`, { ok: 'Xoá', danger: true }))) return;
    await ui.run(async () => {
      await api.deleteAutoReply(r.id);
      if (editing === r.id) setEditing(null);
      load();
    });
  };

  const clearOverride = (o: ThreadOverride) => ui.run(() => api.clearThreadAutoReply(id, o.targetId));

  const now = useMinute();
  const { ok, failed } = todayCounts(log, now);
  const editor = (
    <RuleEditor
      key={editing}
      form={form}
      set={setForm}
      save={() => void save()}
      cancel={() => void close(() => setEditing(null))}
      changed={changed}
      back={base ? `[data-id="${base.id}"] .tpl-actions :nth-child(2)` : '.reply-rules>.row>button'}
    />
  );
  // A rule that went away while it was being edited keeps its form on top.
  const editorOnTop = editing === 'new' || (editing !== null && !rules.some((r) => r.id === editing));

  return (
    <div class="split reply-split reply-tab">
      <div class="list reply-log">
        <div class="toolbar">
          <h3>Trả lời tự động</h3>
          <Toggle
            checked={on}
            onChange={(v) => void toggleSwitch(v)}
            label={on ? 'Đang bật' : 'Đang tắt'}
            title="Bật/tắt trả lời tự động cho tài khoản này"
          />
          <span class="grow" />
          <button title="Đọc lại nhật ký" onClick={load}>
            ⟳ Làm mới
          </button>
        </div>
        <h3>Đã trả lời gần đây</h3>
        <small class="summary reply-summary">
          Hôm nay đã trả lời {ok} tin
          {failed > 0 && <span class="err">, {failed} lỗi</span>}
          {rulesSummary(rules, on)}
        </small>
        {log.length === 0 ? (
          <p class="muted">{waitingNote(answered.log, failure) ?? EMPTY_LOG}</p>
        ) : (
          <div class="log-scroll">
            <table class="log-table">
              <colgroup>
                <col style={{ width: '70px' }} />
                <col style={{ width: '22%' }} />
                <col />
                <col />
              </colgroup>
              <thead>
                <tr>
                  <th>Lúc</th>
                  <th>Ai</th>
                  <th>Tin đến</th>
                  <th>Đã trả lời</th>
                </tr>
              </thead>
              <tbody>
                {log.map((e) => (
                  <tr key={e.id} class={e.error ? 'st-failed' : undefined}>
                    <td title={fmtAbs(e.at)}>{fmtRel(e.at, now)}</td>
                    <td title={e.targetName}>{e.targetName}</td>
                    <td class="wrap">{e.incoming}</td>
                    <td class="wrap" title={e.error || e.reply}>
                      {e.error ? <span class="err">Lỗi: {e.error}</span> : e.reply}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
      <div class="compose reply-rules">
        <div class="row">
          <h3 class="grow">Luật trả lời ({rules.length})</h3>
          <button class="primary" disabled={editing === 'new'} onClick={() => void open(null)}>
            + Thêm luật
          </button>
        </div>
        {overrides.length > 0 && (
          <div class="overrides">
            <h3>Cài riêng theo hội thoại ({overrides.length})</h3>
            <small>{OVERRIDES_NOTE}</small>
            {overrides.map((o) => (
              <div class="override row" key={o.targetId} data-target={o.targetId}>
                <span class="ellipsis override-name" title={o.targetName || o.targetId}>
                  {o.targetName || o.targetId}
                </span>
                {o.mode === 'off' ? (
                  <span class="err small override-state">Tắt</span>
                ) : (
                  <span class="ok small override-state" title={`Bật · ${o.label}`}>
                    Bật · {o.label}
                  </span>
                )}
                <button class="small" title="Trở về theo luật chung" onClick={() => void clearOverride(o)}>
                  Bỏ
                </button>
              </div>
            ))}
          </div>
        )}
        <small>{RULES_NOTE}</small>
        {rules.length === 0 && editing !== 'new' && (
          <p class="muted">{waitingNote(answered.rules, failure) ?? 'Chưa có luật nào.'}</p>
        )}
        <div class="tpl-list">
          {editorOnTop && editor}
          {rules.map((r) =>
            editing === r.id ? (
              editor
            ) : (
              <div key={r.id} data-id={r.id} class={r.enabled ? 'rule' : 'rule off'}>
                <div class="tpl-main">
                  <b>{keywordPieces(r.keywords).join(' · ')}</b>
                  <small>{ruleMeta(r)}</small>
                  <pre>{r.reply}</pre>
                </div>
                <div class="tpl-actions">
                  <button class="small" onClick={() => void toggleRule(r)}>
                    {r.enabled ? 'Tắt' : 'Bật'}
                  </button>
                  <button class="small" onClick={() => void open(r)}>
                    Sửa
                  </button>
                  <button class="small danger" onClick={() => void remove(r)}>
                    Xoá
                  </button>
                </div>
              </div>
            ),
          )}
        </div>
      </div>
    </div>
  );
}
