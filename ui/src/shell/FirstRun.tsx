import { useState } from 'preact/hooks';
import { api } from '../api/ops';
import type { Account } from '../api/types';
import { errorText } from '../lib/errors';
import { useUi } from '../ui/context';

export function FirstRun({ onAdded }: { onAdded(acc: Account | null): void }) {
  const ui = useUi();
  const [name, setName] = useState('');
  const [running, setRunning] = useState(false);
  const add = async (kind: 'zalo' | 'facebook') => {
    if (running) return;
    setRunning(true);
    try {
      onAdded(await api.addAccount(name, kind));
    } catch (e) {
      ui.toast(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div class="center">
      <div class="card first-run">
        <div class="brand big">Quorvane</div>
        <p>
          Chưa có tài khoản Zalo nào. Thêm tài khoản đầu tiên: trang Zalo sẽ mở ở tab Zalo ngay trong cửa sổ này để bạn quét mã QR đăng nhập.
        </p>
        <small>Mỗi tài khoản có profile trình duyệt riêng, phiên đăng nhập được giữ lại cho lần sau.</small>
        <input
          type="text"
          value={name}
          placeholder="Tên gợi nhớ (vd: Shop A, Cá nhân)…"
          onInput={(e) => setName((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            // Enter adds a Zalo account, as the button under the field does
            if (e.key !== 'Enter' || e.isComposing) return;
            e.preventDefault();
            void add('zalo');
          }}
        />
        <button class="primary" disabled={running} onClick={() => add('zalo')}>
          {running ? 'Đang mở…' : 'Thêm tài khoản Zalo & đăng nhập'}
        </button>
        <button
          disabled={running}
          title="Đăng nhập Facebook trong app để đăng bài lên nhóm"
          onClick={() => add('facebook')}
        >
          Hoặc thêm tài khoản Facebook
        </button>
      </div>
    </div>
  );
}
