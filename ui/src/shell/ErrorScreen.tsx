import { Component, type ComponentChildren } from 'preact';

interface State {
  error: unknown;
}

/** Replaces the whole page when rendering fails anywhere below it. */
export class ErrorScreen extends Component<{ children: ComponentChildren }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? 'unknown error' };
  }

  componentDidCatch(error: unknown): void {
    console.error('render error', error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const e = error as { message?: unknown; stack?: unknown };
    const message = typeof e?.message === 'string' ? e.message : String(error);
    const stack = typeof e?.stack === 'string' ? e.stack.split('\n').slice(1, 6).join('\n') : '';
    return (
      <div style={{ padding: '24px', fontFamily: 'sans-serif' }}>
        <h2>Giao diện gặp lỗi</h2>
        <pre style={{ background: '#fff1f0', padding: '12px', borderRadius: '6px', whiteSpace: 'pre-wrap' }}>
          {message}
          {'\n'}
          {stack}
        </pre>
        <button onClick={() => location.reload()}>Tải lại</button>
      </div>
    );
  }
}
