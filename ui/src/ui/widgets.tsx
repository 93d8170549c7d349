import type { ComponentChildren } from 'preact';
import type { Ui } from './context';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export function Toggle(props: { checked: boolean; onChange: (v: boolean) => void; label: ComponentChildren; title?: string }) {
  return (
    <label class={props.checked ? 'toggle on' : 'toggle'} title={props.title}>
      <input
        type="checkbox"
        checked={props.checked}
        onChange={(e) => {
          // the box shows the state it is given: a change the owner does not
          // take (or takes later) leaves it as it was
          const box = e.target as HTMLInputElement;
          props.onChange(box.checked);
          box.checked = props.checked;
        }}
      />
      <span class="track">
        <span class="knob" />
      </span>
      <span class="toggle-label">{props.label}</span>
    </label>
  );
}

type NumberInputProps = {
  min?: number;
  max?: number;
  'data-field'?: string;
  /** The stored value, shown while the field is not being edited. */
  value: number | string;
  /** Turns the typed text into the value to store (parse and clamp). */
  parse(typed: string): number;
  onCommit(v: number): void;
};

/** A number field whose every keystroke is stored at once (parsed and
 *  clamped), so each button, summary and preview counts what is typed and a
 *  click that comes before the field is left acts on it. The field itself
 *  keeps showing the typed text until it is left, so clamping never fights
 *  the typing (a minimum of 10 would turn the "5" of "50" into 10); leaving
 *  it shows the stored value. A stored value changed from elsewhere (a save
 *  answered with the core's limits) replaces the typed text. */
export function NumberInput({ value, parse, onCommit, ...rest }: NumberInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const typed = (e: Event) => (e.target as HTMLInputElement).value;
  useEffect(() => {
    if (draft !== null && parse(draft) !== Number(value)) setDraft(null);
  }, [value]);
  return (
    <input
      {...rest}
      type="number"
      value={draft ?? value}
      onInput={(e) => {
        const t = typed(e);
        setDraft(t);
        onCommit(parse(t));
      }}
      onChange={(e) => {
        const v = parse(typed(e));
        setDraft(null);
        onCommit(v);
      }}
    />
  );
}

const CHIPS: [string, string][] = [
  ['{name}', 'tên người nhận / nhóm'],
  ['{date}', 'ngày hôm nay (dd/mm/yyyy)'],
  ['{time}', 'giờ hiện tại (HH:MM)'],
  ['{weekday}', 'thứ trong tuần'],
];

/** Appends a token: directly after an empty text or a trailing space, else
 *  after one space. */
export function insertToken(text: string, token: string): string {
  return text === '' || text.endsWith(' ') ? text + token : `${text} ${token}`;
}

export function PlaceholderChips(props: { onInsert: (token: string) => void; spintaxTitle?: string; children?: ComponentChildren }) {
  return (
    <div class="var-row">
      {CHIPS.map(([token, title]) => (
        <button type="button" class="chip" title={title} onClick={() => props.onInsert(token)}>
          {token}
        </button>
      ))}
      <button
        type="button"
        class="chip"
        title={props.spintaxTitle ?? 'Mỗi tin chọn ngẫu nhiên một cách viết'}
        onClick={() => props.onInsert('{Chào|Hi|Xin chào}')}
      >
        {'{a|b|c}'}
      </button>
      {props.children}
    </div>
  );
}

/** Closes an editor (by its "Huỷ", Escape, another editor opened in its
 *  place, or a change of tab or account): `close` runs at once when the
 *  editor holds no change not saved, else once the user agrees to drop the
 *  changes; `stay` runs when the user keeps editing. */
export const closeEditor = (ui: Ui, changed: boolean, close: () => void, stay?: () => void) =>
  changed
    ? ui
        .confirm('Có thay đổi chưa lưu. Đóng ô sửa và bỏ các thay đổi này?', { ok: 'Bỏ thay đổi', cancel: 'Sửa tiếp', danger: true })
        .then((yes) => (yes ? close() : stay?.()))
    : close();

/** An editor on screen: whether it holds changes not saved, its box and the
 *  field last used in it. */
type Held = { changed?: boolean; box?: HTMLElement | null; last?: HTMLElement };
const editors = new Set<Held>();

/** Tells the shell whether the editor of the calling screen holds changes
 *  not saved (`leave` asks before closing it). Returns the props of the
 *  editor's box, which "Sửa tiếp" gives the keyboard back to. */
export function useHeld(changed: boolean) {
  const [me] = useState<Held>({});
  me.changed = changed;
  useEffect(() => {
    editors.add(me);
    return () => void editors.delete(me);
  }, []);
  return { ref: (el: HTMLElement | null) => void (me.box = el), onFocusIn: (e: FocusEvent) => void (me.last = e.target as HTMLElement) };
}

/** Runs `go`, a change of tab or account that closes the screen on show,
 *  when no editor on it holds changes, else once the user agrees to drop
 *  them ("Bỏ thay đổi"). "Sửa tiếp" leaves everything as it was and gives
 *  the keyboard back to the editor, to the field last used. */
export function leave(ui: Ui, go: () => void) {
  const h = [...editors].find((e) => e.changed);
  if (!h) return go();
  // (once the dialog has given the keyboard back to where it found it)
  closeEditor(ui, true, go, () =>
    setTimeout(() => (h.box?.contains(h.last!) ? h.last : h.box?.querySelector<HTMLElement>('textarea, input'))?.focus()),
  );
}

/** A notice that comes and goes where it moves no control: under the
 *  panes of a tab, across them (it takes its room from their bottom), or
 *  under the last controls of a pane. Once shown it keeps its room while
 *  its screen is open, so nothing moves as it goes or shrinks either (a pane
 *  scrolled to its end would move down). */
export function Under({ children }: { children: ComponentChildren }) {
  const [room, setRoom] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => setRoom((r) => Math.max(r, box.current?.offsetHeight ?? 0)));
  return room || children ? (
    <div class="under" ref={box} style={{ minHeight: `${room}px` }}>
      {children}
    </div>
  ) : null;
}

/** The key handler of an editor: Escape inside it does what its "Huỷ"
 *  button does. */
export function cancelOnEscape(cancel: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    e.preventDefault();
    cancel();
  };
}

/** An avatar image from a web address; hidden when it fails to load. */
export function Avatar(props: { src: string; class: string }) {
  return (
    <img
      class={props.class}
      src={props.src}
      referrerpolicy="no-referrer"
      alt=""
      onError={(e) => ((e.target as HTMLImageElement).style.display = 'none')}
    />
  );
}

/** What a list shows until its first answer comes. */
export const LOADING_TEXT = 'Đang tải…';

/** What a list shows when its first load failed: it is not known to be
 *  empty. A later load that succeeds shows the list. */
export const loadFailedText = (error: string) => `Chưa tải được danh sách: ${error}`;

/** The note of a list before its first answer (null once it has one). */
export function waitingNote(answered: boolean, failure: string | null): string | null {
  if (answered) return null;
  return failure === null ? LOADING_TEXT : loadFailedText(failure);
}
