// Layout effects: their clean-up runs at once when the screen closes, so
// nothing is delivered or placed for a screen that is gone.
import { useLayoutEffect, useRef } from 'preact/hooks';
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
