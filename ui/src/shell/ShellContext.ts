import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Placement } from './placement';

export interface ShellServices {
  placement: Placement;
}

export const ShellContext = createContext<ShellServices | null>(null);

export function useShell(): ShellServices {
  const s = useContext(ShellContext);
  if (!s) throw new Error('shell services used outside the shell');
  return s;
}
