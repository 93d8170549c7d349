// Services every screen shares: the toast, the busy-call wrapper and the
// prompt and confirm dialogs.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';
import { createToastStore, type ToastStore } from './toast';

export interface PromptOptions {
  ok?: string;
  placeholder?: string;
}
export interface ConfirmOptions {
  ok?: string;
  /** The label of the button that answers no: "Huỷ" by default, "Không
   *  huỷ" when the action itself is a cancel ("Huỷ bài"). */
  cancel?: string;
  danger?: boolean;
}

export interface Ui {
  toast(text: string): void;
  /** Awaits the action; shows doneText on success, the error text on failure.
   *  Never throws; resolves with the action's value, or undefined on failure. */
  run<T>(action: () => Promise<T>, doneText?: string): Promise<T | undefined>;
  prompt(message: string, initial?: string, opts?: PromptOptions): Promise<string | null>;
  confirm(message: string, opts?: ConfirmOptions): Promise<boolean>;
}

const UiContext = createContext<Ui | null>(null);

export function useUi(): Ui {
  const ui = useContext(UiContext);
  if (!ui) throw new Error('UI services used outside their provider');
  return ui;
}

// ---- dialogs ---------------------------------------------------------------

type Dialog = { id: number; message: string; back: Element | null } & (
  | { kind: 'prompt'; initial: string; opts: PromptOptions; resolve: (v: string | null) => void }
  | { kind: 'confirm'; opts: ConfirmOptions; resolve: (v: boolean) => void }
);
let dialogSeq = 0;

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), summary, [tabindex]:not([tabindex="-1"])';

const dialogWatchers = new Set<(open: boolean) => void>();

/** Tells whoever places the account page views that a dialog opened or
 *  closed: the page views lie above the UI and must step aside. */
export function watchDialogs(cb: (open: boolean) => void): () => void {
  dialogWatchers.add(cb);
  return () => dialogWatchers.delete(cb);
}

/** The open dialog. It keeps the keyboard to itself: Tab and Shift+Tab go
 *  round its own controls, focus that lands behind it comes back, Escape
 *  cancels it wherever the focus is, and no other key reaches the page
 *  behind (so Enter can never press a button there). */
function DialogView({ dialog, close }: { dialog: Dialog; close: (value: string | boolean | null) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const [text, setText] = useState(dialog.kind === 'prompt' ? dialog.initial : '');
  const no = () => close(dialog.kind === 'prompt' ? null : false);
  const yes = () => close(dialog.kind === 'prompt' ? text : true);
  const noRef = useRef(no);
  noRef.current = no;
  // as it is drawn: a key pressed the moment the dialog shows is already its own
  useLayoutEffect(() => {
    if (dialog.kind === 'prompt' && input.current) {
      input.current.setAttribute('spellcheck', 'false');
      input.current.focus();
      input.current.select();
    } else cancel.current?.focus();
    const inside = (t: EventTarget | null) => !!box.current && t instanceof Node && box.current.contains(t);
    const onKey = (e: KeyboardEvent) => {
      const modal = box.current;
      if (!modal) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        noRef.current();
      } else if (e.key === 'Tab') {
        e.preventDefault();
        const items = [...modal.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (!items.length) return;
        const at = items.indexOf(document.activeElement as HTMLElement);
        const step = e.shiftKey ? -1 : 1;
        const next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + step + items.length) % items.length;
        items[next].focus();
      } else if (!inside(e.target)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onFocus = (e: FocusEvent) => {
      if (!inside(e.target)) (input.current ?? cancel.current)?.focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus, true);
      // the keyboard goes back where it was before the dialog (once the trap
      // above is gone: it would take it back into the closing dialog)
      const back = dialog.back;
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    };
  }, [dialog]);
  const okClass = dialog.kind === 'confirm' && dialog.opts.danger ? 'danger' : 'primary';
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) no();
      }}
    >
      <div class="modal" role="dialog" aria-modal="true" ref={box}>
        <div class="modal-msg">{dialog.message}</div>
        {dialog.kind === 'prompt' && (
          <input
            ref={input}
            type="text"
            value={text}
            placeholder={dialog.opts.placeholder}
            onInput={(e) => setText((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              yes();
            }}
          />
        )}
        <div class="modal-actions">
          <button ref={cancel} onClick={no}>
            {(dialog.opts as ConfirmOptions).cancel ?? (/^Huỷ/.test(dialog.opts.ok ?? '') ? 'Không huỷ' : 'Huỷ')}
          </button>
          <button class={okClass} onClick={yes}>
            {dialog.opts.ok ?? 'OK'}
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- provider ---------------------------------------------------------------

/** The element holding the keyboard outside any dialog. */
function focusedBefore(): Element | null {
  const a = document.activeElement;
  return a && !a.closest('.modal') ? a : null;
}

/** Tab goes round the page, from its last control to its first (Shift+Tab
 *  the other way): it never leaves the page, where the program's window
 *  would give the keyboard to an account page nobody sees, or to this page
 *  with nothing in it focused. */
function tabRound(e: KeyboardEvent) {
  if (e.key !== 'Tab' || e.defaultPrevented) return;
  const all = [...document.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length);
  const [from, to] = e.shiftKey ? [all[0], all.at(-1)] : [all.at(-1), all[0]];
  if (!to || document.activeElement !== from) return;
  e.preventDefault();
  to.focus();
}

/** The keyboard never drops to the page's body when the control holding it
 *  goes away (taken out of the page, or disabled by its own action, also
 *  while a dialog held the keyboard): it goes to the nearest control that
 *  still makes sense. That is the control named by the data-focus-back
 *  selector of the nearest element around the lost one (an editor names its
 *  opener), else the list it was in, else the nearest control before it (or
 *  the first) in the nearest box around it that is still there. A click
 *  outside every control lets the keyboard go. Installed once. */
let keeping = false;
function keepFocus() {
  if (keeping) return;
  keeping = true;
  let held: HTMLButtonElement | null = null;
  let around: HTMLElement[] = [];
  let back: string | undefined;
  const usable = (el: unknown): el is HTMLElement =>
    el instanceof HTMLElement && el.isConnected && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0;
  addEventListener(
    'focusin',
    (e) => {
      const t = e.target as HTMLButtonElement;
      if (t.closest?.('.modal')) return;
      held = t;
      around = [];
      for (let p = t.parentElement; p; p = p.parentElement) around.push(p);
      back = t.closest<HTMLElement>('[data-focus-back]')?.dataset.focusBack;
    },
    true,
  );
  addEventListener('pointerdown', (e) => (e.target as Element).closest?.(FOCUSABLE) || (held = null), true);
  new MutationObserver(() => {
    const h = held;
    const a = document.activeElement;
    if (!h || (a !== document.body && a !== h) || (h.isConnected && !h.disabled)) return;
    held = null;
    let to: unknown =
      (back && document.querySelector(back)) || around.find((b) => b.isConnected && b.role === 'listbox' && b.tabIndex >= 0);
    for (const box of around)
      if (!usable(to) && box.isConnected) {
        const all = [...box.querySelectorAll(FOCUSABLE)].filter(usable);
        to = all.filter((c) => h.isConnected && c.compareDocumentPosition(h) & Node.DOCUMENT_POSITION_FOLLOWING).pop() ?? all[0];
      }
    if (usable(to)) to.focus({ preventScroll: true });
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
}

export function UiProvider({ children, toastStore }: { children: ComponentChildren; toastStore?: ToastStore }) {
  const store = useMemo(() => toastStore ?? createToastStore(), [toastStore]);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const current = useRef<Dialog | null>(null);
  useEffect(() => {
    document.addEventListener('keydown', tabRound);
    keepFocus();
    return () => document.removeEventListener('keydown', tabRound);
  }, []);

  const open = (d: Dialog) => {
    // One dialog at a time: a new one answers the open one as cancelled and
    // sends the keyboard back where the first one found it.
    const prev = current.current;
    if (prev) d.back = prev.back;
    current.current = d;
    if (prev) {
      if (prev.kind === 'prompt') prev.resolve(null);
      else prev.resolve(false);
    } else dialogWatchers.forEach((cb) => cb(true));
    setDialog(d);
  };
  const close = (value: string | boolean | null) => {
    const d = current.current;
    if (!d) return;
    current.current = null;
    setDialog(null);
    dialogWatchers.forEach((cb) => cb(false));
    if (d.kind === 'prompt') d.resolve(value as string | null);
    else d.resolve(value as boolean);
  };

  const ui = useMemo<Ui>(
    () => ({
      toast: (t) => store.show(t),
      async run(action, doneText) {
        try {
          const v = await action();
          if (doneText) store.show(doneText);
          return v;
        } catch (e) {
          store.show(errorText(e));
          return undefined;
        }
      },
      prompt: (message, initial = '', opts = {}) =>
        new Promise((resolve) => open({ id: ++dialogSeq, back: focusedBefore(), kind: 'prompt', message, initial, opts, resolve })),
      confirm: (message, opts = {}) =>
        new Promise((resolve) => open({ id: ++dialogSeq, back: focusedBefore(), kind: 'confirm', message, opts, resolve })),
    }),
    [store],
  );

  return (
    <UiContext.Provider value={ui}>
      <ToastContext.Provider value={store}>{children}</ToastContext.Provider>
      {dialog && <DialogView key={dialog.id} dialog={dialog} close={close} />}
    </UiContext.Provider>
  );
}

const ToastContext = createContext<ToastStore | null>(null);

/** Room kept above the toast's top edge. */
const TOAST_MARGIN = 8;

/** The toast element; screens that show the toast render it once. While it
 *  shows, `reserve` is told how much of the window's bottom it needs free. */
export function Toast({ reserve }: { reserve?: (px: number) => void }) {
  const store = useContext(ToastContext);
  const [text, setText] = useState<string | null>(store?.current() ?? null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!store) return;
    setText(store.current());
    return store.subscribe(setText);
  }, [store]);
  useLayoutEffect(() => {
    const el = box.current;
    if (reserve && el) reserve(window.innerHeight - el.getBoundingClientRect().top + TOAST_MARGIN);
  }, [text, reserve]);
  return text ? (
    <div class="toast" id="toast" role="status" ref={box}>
      {text}
    </div>
  ) : null;
}
