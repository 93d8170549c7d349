// The send tab ("Gửi tin"): recipients on the left, the message form on the
// right; one add_jobs per send.
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { api, events, shell } from '../../api/ops';
import { isArray } from '../../lib/same';
import type { Account, Contact, Template } from '../../api/types';
import { clearDrafts, useDraft } from '../../lib/draft';
import { errorText } from '../../lib/errors';
import { storageGet, storageSet } from '../../lib/storage';
import { useUi } from '../../ui/context';
import { useLatest } from '../../ui/hooks';
import { ImageList } from '../../ui/ImageList';
import { NumberInput, PlaceholderChips, insertToken, waitingNote } from '../../ui/widgets';
import { ContactList } from '../contacts/ContactList';
import { NO_FILTERS, buildTargets, loadImported, recipientCountText, takeHandOver, type ListFilters } from '../contacts/model';
import {
  GAP_LABEL,
  MODE_OPTIONS,
  WEEKDAY_LABELS,
  WEEKDAY_ORDER,
  calendarDescription,
  calendarRefusal,
  calendarResultText,
  clampMonthDay,
  everySecsOf,
  gapOf,
  hasBraces,
  isCalendar,
  nowResultText,
  numbersRefusal,
  parseWhen,
  pastStartRefusal,
  roundStarts,
  roundsOf,
  type Calendar,
  type Mode,
} from './rounds';
import { isQueueing, setQueueing, useQueueing } from './queueing';
import { expandGroups, type GroupMember } from './split';

export interface SendTabProps {
  account: Account;
  showJobs(): void;
}

const value = (e: Event) => (e.target as HTMLInputElement).value;

export function SendTab({ account, showJobs }: SendTabProps) {
  const ui = useUi();
  const id = account.id;
  const k = (f: string) => `send:${id}:${f}`;
  const [handed] = useState(() => takeHandOver(id));
  const [selectedList, setSelectedList] = useDraft<string[]>(k('selected'), [], handed);
  const [text, setText] = useDraft(k('text'), '');
  const [when, setWhen] = useDraft(k('when'), '');
  const [gap, setGap] = useDraft<number | string>(k('gap'), 8);
  const [mode, setMode] = useDraft<Mode>(k('mode'), 'once');
  const [repeat, setRepeat] = useDraft(k('repeat'), 2);
  const [repeatEvery, setRepeatEvery] = useDraft(k('repeatEvery'), 60);
  const [startDate, setStartDate] = useDraft(k('startDate'), '');
  const [endDate, setEndDate] = useDraft(k('endDate'), '');
  const [sendTime, setSendTime] = useDraft(k('sendTime'), '08:00');
  const [weekdays, setWeekdays] = useDraft<number[]>(k('weekdays'), [1, 3, 5]);
  const [monthDay, setMonthDay] = useDraft(k('monthDay'), 1);
  const [images, setImages] = useDraft<string[]>(k('images'), []);
  const [batchName, setBatchName] = useDraft(k('batchName'), '');
  const [templateId, setTemplateId] = useDraft(k('templateId'), '');
  const [perMember, setPerMember] = useDraft(k('perMember'), false);
  const [split, setSplitState] = useState(() => storageGet('splitImages') === '1');
  const [templates, setTemplates] = useState<Template[]>([]);
  // null until the first answer: the list is not known to be empty
  const [list, setList] = useState<Contact[] | null>(null);
  const [listFailure, setListFailure] = useState<string | null>(null);
  const [imported] = useState<Contact[]>(() => loadImported(id));
  const [filters, setFilters] = useState<ListFilters>(NO_FILTERS);
  const [preview, setPreview] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const latest = useLatest();
  const busy = useQueueing(id);

  const selected = useMemo(() => new Set(selectedList), [selectedList]);
  const setSelected = useCallback((s: Set<string>) => setSelectedList([...s]), [setSelectedList]);
  const setSplit = (v: boolean) => {
    setSplitState(v);
    storageSet('splitImages', v ? '1' : '0');
  };

  useEffect(() => {
    const current = latest();
    api
      .listContacts(id)
      .then((rows) => current() && setList(isArray(rows) ? (rows as Contact[]) : []))
      .catch((e) => {
        if (!current()) return;
        setListFailure(errorText(e));
        ui.toast(errorText(e));
      });
  }, [id]);

  const loadTemplates = useCallback(
    () =>
      api
        .listTemplates(id)
        .then((t) => setTemplates(t as Template[]))
        .catch(() => setTemplates([])),
    [id],
  );
  useEffect(() => void loadTemplates(), [loadTemplates]);

  // kept while the lists and the ticks stay the same: typing in the form
  // does not draw the recipient list again
  const contacts = useMemo(() => list ?? [], [list]);
  const waiting = waitingNote(list !== null, listFailure);
  const rows = useMemo(() => [...contacts, ...imported], [contacts, imported]);
  const picked = useMemo(() => rows.filter((r) => selected.has(r.id)), [rows, selected]);
  const hasGroup = picked.some((r) => r.kind === 'group');
  const excludedPicked = useMemo(() => picked.filter((r) => r.excluded).length, [picked]);
  // the picked contacts are not known before the list answers
  const count = useMemo(() => (waiting === null ? recipientCountText(picked) : '…'), [waiting, picked]);
  const cal: Calendar = { mode, startDate, endDate, sendTime, weekdays, monthDay };
  const calendar = isCalendar(mode);
  const rounds = useMemo(() => roundStarts(cal), [mode, startDate, endDate, sendTime, weekdays, monthDay]);
  const chosen = templates.find((t) => t.id === templateId);
  const noContent = !text.trim() && !images.length;
  const cannotSend = noContent || !picked.length;
  const calendarBlocked =
    cannotSend || !startDate || !endDate || !sendTime || !rounds.length || (mode === 'weekdays' && !weekdays.length);

  const chooseTemplate = (tid: string) => {
    setTemplateId(tid);
    const t = templates.find((x) => x.id === tid);
    if (!t) return;
    setText(t.text);
    setImages([...(t.images ?? [])]);
    setPreview(null);
    if (t.images?.length) setSplit(!!t.splitImages);
  };

  const saveTemplate = async () => {
    const answer = await ui.prompt('Tên mẫu tin', chosen?.name ?? '', { ok: 'Lưu mẫu' });
    if (answer === null) return;
    await ui.run(async () => {
      const sameName = chosen && chosen.name === answer.trim();
      const saved = (await api.saveTemplate({
        accountId: id,
        id: sameName ? chosen.id : null,
        name: answer,
        text,
        images,
        splitImages: split,
      })) as Template;
      await loadTemplates();
      setTemplateId(saved.id);
      ui.toast(`${sameName ? 'Đã cập nhật mẫu ' : 'Đã lưu mẫu '}"${saved.name}"`);
    });
  };

  const deleteTemplate = async () => {
    if (!chosen) return;
    if (!(await ui.confirm(`Xoá mẫu "${chosen.name}"?`, { ok: 'Xoá', danger: true }))) return;
    await ui.run(async () => {
      await api.deleteTemplate(chosen.id);
      setTemplateId('');
      await loadTemplates();
    });
  };

  const showPreview = () =>
    ui.run(async () => setPreview(String(await api.renderPreview(text, picked[0]?.name ?? 'Nguyễn Văn A'))));

  const addImages = () =>
    ui.run(async () => {
      const paths = await shell.pickImages();
      const next = [...images];
      for (const p of paths) if (!next.includes(p)) next.push(p);
      setImages(next);
    });

  /** One send at a time per account: the buttons stay disabled until it
   *  ends, and a second click meanwhile does nothing. */
  const send = async (scheduled: boolean) => {
    if (isQueueing(id)) return;
    setQueueing(id, true);
    try {
      await queue(scheduled);
    } finally {
      setQueueing(id, false);
    }
  };

  const queue = async (scheduled: boolean) => {
    const refusal = numbersRefusal({ gap, mode, repeat, repeatEvery });
    if (refusal) {
      ui.toast(refusal);
      return;
    }
    const skipNote = excludedPicked ? `, bỏ qua ${excludedPicked} liên hệ loại trừ` : '';
    let targets = buildTargets(rows, selected);
    const groups = picked.filter((r) => r.kind === 'group');
    if (perMember && groups.length) {
      let label = '';
      const off = events.onMembersProgress((pr) => {
        if (label && pr) setStatus(`${label}: ${pr.done}${pr.total ? `/${pr.total}` : ''}`);
      });
      try {
        targets = await expandGroups(targets, groups, {
          listMembers: (g) => api.listGroupMembers(id, g.id, g.name) as Promise<GroupMember[]>,
          reading: (_g, line) => {
            label = line;
            setStatus(line);
          },
          empty: (_g, t) => ui.toast(t),
        });
      } catch (e) {
        ui.toast(errorText(e));
        return;
      } finally {
        off.then((u) => u()).catch(() => {});
        setStatus(null);
      }
      if (!targets.length) {
        ui.toast('Không có người nhận nào sau khi tách nhóm thành thành viên');
        return;
      }
    }
    const gapSecs = gapOf(gap);
    const created = await ui.run(async () => {
      if (calendar) {
        const refusal = calendarRefusal(cal, rounds) ?? pastStartRefusal(Math.min(...rounds), true);
        if (refusal) throw refusal;
        const jobs = (await api.addJobs(id, targets, text, null, gapSecs, images, 1, 0, rounds, split, batchName)) as unknown[];
        ui.toast(calendarResultText(jobs.length, rounds.length, mode, skipNote));
        return true;
      }
      const n = roundsOf(mode, repeat);
      let runAt: number | null = null;
      if (scheduled) {
        if (!when) throw 'Chọn thời gian gửi';
        runAt = parseWhen(when);
        if (runAt === null) throw 'Chọn thời gian gửi';
        const past = pastStartRefusal(runAt, false);
        if (past) throw past;
      }
      const every = everySecsOf(repeatEvery);
      const jobs = (await api.addJobs(id, targets, text, runAt, gapSecs, images, n, every, null, split, batchName)) as unknown[];
      ui.toast(nowResultText(jobs.length, n, skipNote));
      return true;
    });
    if (!created) return;
    setText('');
    setImages([]);
    setBatchName('');
    setTemplateId('');
    setPreview(null);
    setSelectedList([]);
    clearDrafts(`send:${id}:`);
    showJobs();
  };

  const summary = useMemo(
    () =>
      waiting ?? (
        <>
          {rows.length} người nhận trong danh bạ · đã chọn {count}
          {excludedPicked > 0 && ` · ${excludedPicked} loại trừ sẽ bị bỏ qua`}
        </>
      ),
    [waiting, rows.length, count, excludedPicked],
  );

  return (
    <div class="split send-tab">
      <ContactList
        rows={rows}
        contacts={contacts}
        imported={imported}
        selected={selected}
        setSelected={setSelected}
        filters={filters}
        setFilters={setFilters}
        summary={summary}
        waiting={waiting}
        emptyText="Chưa có người nhận. Sang tab Danh bạ để đồng bộ từ Zalo hoặc thêm từ file."
        selectShownTitle="Chọn thêm mọi dòng đang hiện theo bộ lọc"
      />
      <div class="compose">
        <h3>
          Gửi từ "{account.name}" tới {count}
        </h3>
        <div class="row">
          <select
            class="grow"
            title="Chọn mẫu tin đã lưu"
            value={templateId}
            onChange={(e) => chooseTemplate((e.target as HTMLSelectElement).value)}
          >
            <option value="">— Mẫu tin đã lưu —</option>
            {templates.map((t) => (
              <option value={t.id}>{t.name}</option>
            ))}
          </select>
          <button title="Lưu nội dung và ảnh hiện tại thành mẫu" disabled={noContent} onClick={() => void saveTemplate()}>
            Lưu mẫu
          </button>
          {chosen && (
            <button class="danger" onClick={() => void deleteTemplate()}>
              Xoá mẫu
            </button>
          )}
        </div>
        <textarea
          rows={6}
          spellcheck={false}
          placeholder={'Nội dung tin nhắn… (có thể để trống nếu chỉ gửi ảnh)\nVD: {Chào|Hi} {name}, hôm nay {weekday} shop có hàng mới'}
          value={text}
          onInput={(e) => {
            setText(value(e));
            setPreview(null);
          }}
        />
        <PlaceholderChips
          spintaxTitle="Mỗi tin chọn ngẫu nhiên một cách viết, tránh gửi hàng loạt nội dung giống hệt nhau"
          onInsert={(t) => {
            setText(insertToken(text, t));
            setPreview(null);
          }}
        >
          {hasBraces(text) && (
            <button class="link" onClick={() => void showPreview()}>
              Xem trước
            </button>
          )}
        </PlaceholderChips>
        {preview !== null && (
          <div class="notice muted preview">
            <div>Ví dụ tin sẽ gửi (mỗi người nhận một bản riêng):</div>
            <pre>{preview}</pre>
          </div>
        )}
        <div class="images-row">
          <button onClick={() => void addImages()}>🖼 Thêm ảnh</button>
          {images.length > 0 && <button onClick={() => setImages([])}>Xoá ảnh ({images.length})</button>}
        </div>
        {images.length > 0 && (
          <>
            <ImageList images={images} onChange={setImages} />
            <label class="inline">
              <input type="checkbox" checked={split} onChange={(e) => setSplit((e.target as HTMLInputElement).checked)} />
              Gửi ảnh và chữ thành 2 tin riêng (ảnh trước, chữ sau)
            </label>
          </>
        )}
        {/* always in its place, so that ticking a group moves nothing below
            it: it is taken only while a group is picked */}
        <label
          class="inline"
          title="Mở nhóm, mở hồ sơ từng thành viên rồi nhắn riêng. Cộng đồng ẩn danh sách thành viên thì chỉ được vài người."
        >
          <input
            type="checkbox"
            disabled={!hasGroup}
            checked={perMember && hasGroup}
            onChange={(e) => setPerMember((e.target as HTMLInputElement).checked)}
          />
          Gửi riêng cho từng thành viên của nhóm đã chọn (không gửi vào nhóm)
        </label>
        <label>
          Tên chiến dịch (để trống = tự đặt theo nội dung)
          <input
            type="text"
            spellcheck={false}
            placeholder="VD: Khuyến mãi 20/10"
            value={batchName}
            onInput={(e) => setBatchName(value(e))}
          />
        </label>
        <label>
          {GAP_LABEL}
          <input type="number" min={2} value={gap} onInput={(e) => setGap(value(e))} />
        </label>
        <small>Trong một lượt, gửi lần lượt từng người, mỗi người cách nhau chừng này giây.</small>
        <label>
          Lặp lại
          <select value={mode} onChange={(e) => setMode((e.target as HTMLSelectElement).value as Mode)}>
            {MODE_OPTIONS.map(([m, label]) => (
              <option value={m}>{label}</option>
            ))}
          </select>
        </label>
        {mode === 'count' && (
          <>
            <div class="row two-col">
              <label>
                Số lần lặp lại (gửi lại toàn bộ danh sách)
                <NumberInput
                  min={2}
                  value={repeat}
                  parse={(t) => roundsOf('count', t)}
                  onCommit={setRepeat}
                />
              </label>
              <label>
                Cách nhau giữa mỗi lần lặp (phút)
                <NumberInput
                  min={1}
                  value={repeatEvery}
                  parse={(t) => Math.max(1, Number(t) || 1)}
                  onCommit={setRepeatEvery}
                />
              </label>
            </div>
            <small>Gửi xong một lượt thì chờ chừng này phút rồi gửi lượt tiếp theo.</small>
          </>
        )}
        {calendar ? (
          <>
            {mode === 'weekdays' && (
              <div class="weekdays">
                <span class="muted small">Gửi vào các thứ</span>
                <div class="row">
                  {WEEKDAY_ORDER.map((d) => (
                    <label class="inline">
                      <input
                        type="checkbox"
                        checked={weekdays.includes(d)}
                        onChange={(e) =>
                          setWeekdays(
                            (e.target as HTMLInputElement).checked
                              ? [...weekdays.filter((x) => x !== d), d]
                              : weekdays.filter((x) => x !== d),
                          )
                        }
                      />
                      {WEEKDAY_LABELS[d]}
                    </label>
                  ))}
                </div>
              </div>
            )}
            <div class="row two-col">
              {mode === 'monthly' && (
                <label>
                  Ngày trong tháng (1–31)
                  <NumberInput min={1} max={31} value={monthDay} parse={clampMonthDay} onCommit={setMonthDay} />
                </label>
              )}
              <label>
                Giờ gửi
                <input type="time" value={sendTime} onInput={(e) => setSendTime(value(e))} />
              </label>
            </div>
            <div class="row two-col">
              <label>
                Ngày bắt đầu
                <input type="date" value={startDate} onInput={(e) => setStartDate(value(e))} />
              </label>
              <label>
                Ngày kết thúc
                <input type="date" value={endDate} onInput={(e) => setEndDate(value(e))} />
              </label>
            </div>
            <small class="calendar-desc">
              {calendarDescription(cal)}
              {rounds.length
                ? ` Sẽ gửi ${rounds.length} lượt × ${picked.length} người nhận = ${rounds.length * picked.length} tin.`
                : ' Chưa tạo ra lượt gửi nào.'}
            </small>
            <div class="row">
              <button class="primary" disabled={calendarBlocked || busy} onClick={() => void send(true)}>
                Lên lịch lặp
              </button>
            </div>
          </>
        ) : (
          <>
            <label>
              Hẹn giờ bắt đầu (cho nút Lên lịch)
              <input type="datetime-local" value={when} onInput={(e) => setWhen(value(e))} />
            </label>
            <div class="row">
              <button class="primary" disabled={cannotSend || busy} onClick={() => void send(false)}>
                Gửi ngay
              </button>
              <button disabled={cannotSend || !when || busy} onClick={() => void send(true)}>
                Lên lịch
              </button>
            </div>
          </>
        )}
        {/* under the buttons: coming and going it moves no control */}
        {status && <div class="notice">{status}…</div>}
        <small>Tin được gửi tuần tự qua cửa sổ Zalo của tài khoản. Không thao tác trong cửa sổ đó khi đang gửi.</small>
      </div>
    </div>
  );
}
