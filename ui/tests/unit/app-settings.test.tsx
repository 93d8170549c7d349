import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../../src/api/ops';
import { TestTransport } from '../../src/api/transport';
import { AppSettingsScreen, NO_TRAY_NOTE } from '../../src/shell/AppSettings';
import { UiProvider } from '../../src/ui/context';
// @ts-expect-error plain JS helper shared with the browser scenarios
import { FakeCore } from '../fake-core.mjs';

let core: InstanceType<typeof FakeCore>;

beforeEach(() => {
  const transport = new TestTransport({ invoke: (c, a) => core.invoke(c, a), native: (o, a) => core.native(o, a) });
  core = new FakeCore({ emit: (e: string, p: unknown) => transport.emit(e, p) });
  setTransport(transport);
});
afterEach(cleanup);

const CLOSE_TO_TRAY = 'Đóng cửa sổ thì thu xuống khay hệ thống, lịch gửi vẫn chạy; Thoát hẳn bằng menu ở khay';

describe('application settings: close to tray without a tray', () => {
  it.each([
    // [what the core says, closeToTray stored, note shown]
    ['no tray host shows the icon', (c: typeof core) => (c.trayShown = false), true, true],
    ['no tray host, the option off', (c: typeof core) => (c.trayShown = false), false, true],
    ['a tray host shows the icon', () => {}, true, false],
    ['the tray query fails', (c: typeof core) => c.failures.set('tray_status', 'Command tray_status not found'), true, false],
  ])('%s', async (_what, arrange, closeToTray, noted) => {
    arrange(core);
    core.appSettings.closeToTray = closeToTray;
    render(
      <UiProvider>
        <AppSettingsScreen />
      </UiProvider>,
    );
    const toggle = await screen.findByText(CLOSE_TO_TRAY);
    if (noted) {
      const note = await screen.findByText(NO_TRAY_NOTE);
      // Right under the option it explains.
      expect(toggle.closest('label')!.nextElementSibling).toBe(note);
      expect(note.textContent).toContain('thanh tác vụ');
    } else {
      // Once the answer is in, no note.
      await waitFor(() => expect(core.calls.some((c: { cmd: string }) => c.cmd === 'tray_status')).toBe(true));
      await act(async () => {});
      expect(screen.queryByText(NO_TRAY_NOTE)).toBeNull();
    }
    expect(core.calls.filter((c: { cmd: string }) => c.cmd === 'tray_status')).toHaveLength(1);
  });
});
