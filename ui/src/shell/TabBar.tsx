import type { Account } from '../api/types';
import { isLocked, tabsOf } from './tabs';

export function TabBar({ account, shown, onSelect }: { account: Account; shown: string; onSelect(key: string): void }) {
  return (
    <nav class="tabs">
      {tabsOf(account).map(([key, label]) => {
        const locked = isLocked(account, key);
        return (
          <button
            key={key}
            class={key === shown ? 'tab active' : 'tab'}
            disabled={locked}
            title={locked ? 'Đăng nhập tài khoản này trước khi dùng' : undefined}
            onClick={() => onSelect(key)}
          >
            {locked ? `${label} 🔒` : label}
          </button>
        );
      })}
    </nav>
  );
}
