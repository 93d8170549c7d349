// The one way from the page to the core: commands, shell operations and
// events. The program's web view provides window.__QUORVANE__; a test page can
// install a backend of its own before the bundle loads.

export type Unlisten = () => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  native(op: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<Unlisten>;
}

/** What the program's shell injects into the page. */
export interface ShellChannel {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  native(op: string, args: unknown): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
}

export function shellTransport(channel: ShellChannel): Transport {
  return {
    invoke: (cmd, args) => channel.invoke(cmd, args),
    native: (op, args) => channel.native(op, args),
    listen: async (event, cb) => channel.listen(event, cb),
  };
}

/** A fake core: answers commands and shell operations; throwing or rejecting
 *  with a value makes the call fail with that same value. */
export interface TestBackend {
  invoke(cmd: string, args: Record<string, unknown>): unknown;
  native?(op: string, args: Record<string, unknown>): unknown;
}

export class TestTransport implements Transport {
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  constructor(private backend: TestBackend) {}

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    // A round trip through JSON, like the real channel: undefined keys vanish.
    const plain = JSON.parse(JSON.stringify(args ?? {}));
    return (await this.backend.invoke(cmd, plain)) ?? null;
  }

  async native(op: string, args: Record<string, unknown>): Promise<unknown> {
    if (!this.backend.native) throw `native ${op}: not available`;
    return (await this.backend.native(op, JSON.parse(JSON.stringify(args ?? {})))) ?? null;
  }

  async listen(event: string, cb: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (p: unknown) => cb(p);
    set.add(entry);
    return () => set!.delete(entry);
  }

  emit(event: string, payload?: unknown): void {
    const value = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(value);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

export const NO_CHANNEL = 'Không tìm thấy kênh liên lạc với lõi ứng dụng';

const missing: Transport = {
  invoke: () => Promise.reject(NO_CHANNEL),
  native: () => Promise.reject(NO_CHANNEL),
  listen: async () => () => {},
};

declare global {
  interface Window {
    __QUORVANE__?: ShellChannel;
    __QUORVANE_TEST_BACKEND__?: TestBackend;
    __QUORVANE_TEST_EMIT__?: (event: string, payload?: unknown) => void;
  }
}

/** Picks the transport for this page: a test backend when a test page set
 *  one, else the program's channel. */
export function detectTransport(w: Window = window): Transport {
  if (w.__QUORVANE_TEST_BACKEND__) {
    const t = new TestTransport(w.__QUORVANE_TEST_BACKEND__);
    w.__QUORVANE_TEST_EMIT__ = (event, payload) => t.emit(event, payload);
    return t;
  }
  if (w.__QUORVANE__) return shellTransport(w.__QUORVANE__);
  return missing;
}
