import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

export function Toggle(props: { checked: boolean; onChange: (v: boolean) => void; label: ComponentChildren; title?: string }) {
  return (
    <label class={props.checked ? 'toggle on' : 'toggle'} title={props.title}>
      <input
        type="checkbox"
        checked={props.checked}
        onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)}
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
  /** Also hands each keystroke's parsed value on (for hints that follow the
   *  typing); the field still shows what is typed until it is left. */
  live?: boolean;
};

/** A number field whose stored value follows it only on commit (change, when
 *  the field is left), so clamping never fights the typing: a minimum of 10
 *  would turn the "5" of "50" into 10. What is typed until then is kept here,
 *  so a re-render of the form in between (an event reload, a list arriving)
 *  does not write the stored value back over it. */
export function NumberInput({ value, parse, onCommit, live, ...rest }: NumberInputProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const typed = (e: Event) => (e.target as HTMLInputElement).value;
  return (
    <input
      {...rest}
      type="number"
      value={draft ?? value}
      onInput={(e) => {
        const t = typed(e);
        setDraft(t);
        if (live) onCommit(parse(t));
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
