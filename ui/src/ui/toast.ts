// The toast: one text at a time, cleared 4 s after it was shown. A new text
// cancels the previous text's timer, so the latest text always stays 4 s.

export const TOAST_MS = 4000;

export interface ToastStore {
  show(text: string): void;
  current(): string | null;
  subscribe(cb: (text: string | null) => void): () => void;
}

export function createToastStore(): ToastStore {
  let text: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const subs = new Set<(text: string | null) => void>();
  const notify = () => subs.forEach((cb) => cb(text));
  return {
    show(t: string) {
      if (timer !== null) clearTimeout(timer);
      text = t;
      timer = setTimeout(() => {
        timer = null;
        text = null;
        notify();
      }, TOAST_MS);
      notify();
    },
    current: () => text,
    subscribe(cb) {
      subs.add(cb);
      return () => subs.delete(cb);
    },
  };
}
