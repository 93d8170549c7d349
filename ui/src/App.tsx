import { Shell } from './shell/Shell';
import { ErrorScreen } from './shell/ErrorScreen';
import { UiProvider } from './ui/context';

export function App() {
  return (
    <ErrorScreen>
      <UiProvider>
        <Shell />
      </UiProvider>
    </ErrorScreen>
  );
}
