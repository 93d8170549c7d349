// Services every screen shares: the toast, the busy-call wrapper and the
// prompt and confirm dialogs.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';
import { createToastStore, type ToastStore } from './toast';

export interface PromptOptions {
  ok?: string;
  placeholder?: string;
}
export interface ConfirmOptions {
  ok?: string;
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

type Dialog =
  | { kind: 'prompt'; message: string; initial: string; opts: PromptOptions; resolve: (v: string | null) => void }
  | { kind: 'confirm'; message: string; opts: ConfirmOptions; resolve: (v: boolean) => void };

const dialogWatchers = new Set<(open: boolean) => void>();

/** Tells whoever places the account page views that a dialog opened or
 *  closed: the page views lie above the UI and must step aside. */
export function watchDialogs(cb: (open: boolean) => void): () => void {
  dialogWatchers.add(cb);
  return () => dialogWatchers.delete(cb);
}

function DialogView({ dialog, close }: { dialog: Dialog; close: (value: string | boolean | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const [text, setText] = useState(dialog.kind === 'prompt' ? dialog.initial : '');
  useEffect(() => {
    if (dialog.kind === 'prompt' && input.current) {
      input.current.setAttribute('spellcheck', 'false');
      input.current.focus();
      input.current.select();
    } else cancel.current?.focus();
  }, [dialog]);
  const no = () => close(dialog.kind === 'prompt' ? null : false);
  const yes = () => close(dialog.kind === 'prompt' ? text : true);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      no();
    } else if (e.key === 'Enter' && dialog.kind === 'prompt' && e.target === input.current) {
      e.preventDefault();
      yes();
    }
  };
  const okClass = dialog.kind === 'confirm' && dialog.opts.danger ? 'danger' : 'primary';
  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) no();
      }}
      onKeyDown={onKey}
    >
      <div class="modal" role="dialog" aria-modal="true">
        <div class="modal-msg">{dialog.message}</div>
        {dialog.kind === 'prompt' && (
          <input
            ref={input}
            type="text"
            value={text}
            placeholder={dialog.opts.placeholder}
            onInput={(e) => setText((e.target as HTMLInputElement).value)}
          />
        )}
        <div class="modal-actions">
          <button ref={cancel} onClick={no}>
            Huỷ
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

export function UiProvider({ children, toastStore }: { children: ComponentChildren; toastStore?: ToastStore }) {
  const store = useMemo(() => toastStore ?? createToastStore(), [toastStore]);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const current = useRef<Dialog | null>(null);

  const open = (d: Dialog) => {
    // One dialog at a time: a new one answers the open one as cancelled.
    const prev = current.current;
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
        new Promise((resolve) => open({ kind: 'prompt', message, initial, opts, resolve })),
      confirm: (message, opts = {}) => new Promise((resolve) => open({ kind: 'confirm', message, opts, resolve })),
    }),
    [store],
  );

  return (
    <UiContext.Provider value={ui}>
      <ToastContext.Provider value={store}>{children}</ToastContext.Provider>
      {dialog && <DialogView dialog={dialog} close={close} />}
    </UiContext.Provider>
  );
}

const ToastContext = createContext<ToastStore | null>(null);

/** The toast element; screens that show the toast render it once. */
export function Toast() {
  const store = useContext(ToastContext);
  const [text, setText] = useState<string | null>(store?.current() ?? null);
  useEffect(() => {
    if (!store) return;
    setText(store.current());
    return store.subscribe(setText);
  }, [store]);
  return text ? (
    <div class="toast" id="toast" role="status">
      {text}
    </div>
  ) : null;
}
