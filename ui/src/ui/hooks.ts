// Layout effects: their clean-up runs at once when the screen closes, so
// nothing is delivered or placed for a screen that is gone.
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Unlisten } from '../api/transport';

/** Subscribes once while the screen is open, always calls the latest handler
 *  and stops delivering as soon as the screen closes. */
export function useEvent<A extends unknown[]>(
  subscribe: (handler: (...args: A) => void) => Promise<Unlisten>,
  handler: (...args: A) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useLayoutEffect(() => {
    let live = true;
    const pending = subscribe((...args: A) => {
      if (live) latest.current(...args);
    });
    return () => {
      live = false;
      pending.then((off) => off()).catch(() => {});
    };
  }, [subscribe]);
}

/** Calls fetch at once and then every period; restarts when either changes. */
export function usePoll(fetch: () => void, periodMs: number): void {
  useLayoutEffect(() => {
    fetch();
    const t = setInterval(fetch, periodMs);
    return () => clearInterval(t);
  }, [fetch, periodMs]);
}

// One timer for every text that follows the clock ("vừa xong", "5 phút",
// "Hôm nay đã gửi"): it runs while some screen shows such a text and wakes
// them all at the start of each minute.
const minuteWatchers = new Set<(now: number) => void>();
let minuteTimer: ReturnType<typeof setTimeout> | undefined;
const nextMinute = () => setTimeout(minuteTick, 60_000 - (Date.now() % 60_000));
function minuteTick() {
  minuteTimer = nextMinute();
  const now = Date.now();
  minuteWatchers.forEach((cb) => cb(now));
}

/** The time (ms), drawn again at the start of every minute: rows kept from
 *  one drawing to the next take it as a prop, so their ages move on. */
export function useMinute(): number {
  const [now, setNow] = useState(Date.now);
  useLayoutEffect(() => {
    minuteWatchers.add(setNow);
    minuteTimer ??= nextMinute();
    return () => {
      minuteWatchers.delete(setNow);
      if (!minuteWatchers.size) minuteTimer = void clearTimeout(minuteTimer);
    };
  }, []);
  return now;
}

/** For loads that may overlap: each call of the returned function starts a
 *  load and gives a check telling whether it is still the latest one, so the
 *  last load started wins whatever order the replies come in. */
export function useLatest(): () => () => boolean {
  const seq = useRef(0);
  useLayoutEffect(
    () => () => {
      seq.current = -Infinity;
    },
    [],
  );
  return useCallback(() => {
    const n = ++seq.current;
    return () => n === seq.current;
  }, []);
}

/** Handlers that stay the same objects across drawings and always run the
 *  latest ones given: rows drawn again only when their props change can
 *  take them. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function useHandlers<T extends Record<string, (...a: any[]) => unknown>>(fns: T): T {
  const latest = useRef(fns);
  latest.current = fns;
  const [stable] = useState(() => {
    const o: Record<string, unknown> = {};
    for (const k in fns) o[k] = (...a: unknown[]) => latest.current[k](...a);
    return o as T;
  });
  return stable;
}
