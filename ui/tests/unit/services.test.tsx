import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { clearDrafts, useDraft } from '../../src/lib/draft';
import { ErrorScreen } from '../../src/shell/ErrorScreen';
import { useEvent, usePoll } from '../../src/ui/hooks';
import { TestTransport } from '../../src/api/transport';

afterEach(cleanup);

function Field({ k, def, override }: { k: string; def: string; override?: string }) {
  const [v, set] = useDraft(k, def, override);
  return <input aria-label={k} value={v} onInput={(e) => set((e.target as HTMLInputElement).value)} />;
}

describe('draft memory', () => {
  it('keeps a field across remounts, lets an override win, clears by prefix', () => {
    const first = render(<Field k="send:a1:text" def="" />);
    fireEvent.input(screen.getByLabelText('send:a1:text'), { target: { value: 'nháp' } });
    first.unmount();
    render(<Field k="send:a1:text" def="" />);
    expect((screen.getByLabelText('send:a1:text') as HTMLInputElement).value).toBe('nháp');
    cleanup();
    render(<Field k="send:a1:text" def="" override="từ danh bạ" />);
    expect((screen.getByLabelText('send:a1:text') as HTMLInputElement).value).toBe('từ danh bạ');
    cleanup();
    clearDrafts('send:a1:');
    render(<Field k="send:a1:text" def="mặc định" />);
    expect((screen.getByLabelText('send:a1:text') as HTMLInputElement).value).toBe('mặc định');
  });
});

describe('error screen', () => {
  it('replaces the page with the heading, the message and the stack', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Boom = () => {
      throw new Error('hỏng rồi');
    };
    render(
      <ErrorScreen>
        <Boom />
      </ErrorScreen>,
    );
    expect(screen.getByText('Giao diện gặp lỗi')).toBeTruthy();
    expect(document.querySelector('pre')!.textContent).toContain('hỏng rồi');
    expect(screen.getByText('Tải lại')).toBeTruthy();
    expect(spy).toHaveBeenCalledWith('render error', expect.any(Error));
    spy.mockRestore();
  });
});

describe('event and polling hooks', () => {
  it('delivers to the latest handler and stops at once when the screen closes', async () => {
    const t = new TestTransport({ invoke: () => null });
    const got: string[] = [];
    const sub = (h: (p: unknown) => void) => t.listen('jobs-changed', h);
    function Screen({ tag }: { tag: string }) {
      useEvent(sub, () => got.push(tag));
      return null;
    }
    const r = render(<Screen tag="a" />);
    await Promise.resolve();
    t.emit('jobs-changed');
    r.rerender(<Screen tag="b" />);
    t.emit('jobs-changed');
    r.unmount();
    t.emit('jobs-changed');
    await new Promise((res) => setTimeout(res, 0));
    expect(got).toEqual(['a', 'b']);
    expect(t.listenerCount('jobs-changed')).toBe(0);
  });

  it('polls at once and then every period until the screen closes', () => {
    vi.useFakeTimers();
    const fetch = vi.fn();
    function Screen() {
      usePoll(fetch, 5000);
      return null;
    }
    const r = render(<Screen />);
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(fetch).toHaveBeenCalledTimes(3);
    r.unmount();
    vi.advanceTimersByTime(10_000);
    expect(fetch).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });
});
