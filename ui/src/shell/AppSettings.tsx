import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/ops';
import type { AppSettings } from '../api/types';
import { useUi } from '../ui/context';
import { Toggle } from '../ui/widgets';

const FIELDS: [keyof AppSettings, string][] = [
  ['notifications', 'Thông báo hệ thống khi chiến dịch gửi xong hoặc có tin gửi lỗi hẳn'],
  ['preventSleep', 'Không cho máy ngủ khi có tin cần gửi trong 10 phút tới (màn hình vẫn được tắt)'],
  ['closeToTray', 'Đóng cửa sổ thì thu xuống khay hệ thống, lịch gửi vẫn chạy; Thoát hẳn bằng menu ở khay'],
  ['autostart', 'Khởi động cùng máy (tự mở khi đăng nhập)'],
];

// Shown under the close-to-tray option while no tray host shows the icon:
// the core then minimises the window instead of hiding it.
export const NO_TRAY_NOTE =
  'Máy này không có khay hệ thống nên tuỳ chọn này không thu được cửa sổ xuống khay: khi bật, đóng cửa sổ sẽ thu nhỏ cửa sổ xuống thanh tác vụ, lịch gửi vẫn chạy; muốn thoát hẳn thì tắt tuỳ chọn này rồi đóng cửa sổ.';

function isSettings(v: unknown): v is AppSettings {
  return !!v && typeof v === 'object' && FIELDS.every(([k]) => typeof (v as Record<string, unknown>)[k] === 'boolean');
}

export function AppSettingsScreen() {
  const ui = useUi();
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [noTray, setNoTray] = useState(false);

  useEffect(() => {
    api
      .appSettings()
      .then((s) => isSettings(s) && setSettings(s))
      .catch(() => {});
    api
      .trayStatus()
      .then((t) => setNoTray(t?.shown === false))
      .catch(() => {});
  }, []);

  const change = async (key: keyof AppSettings, value: boolean) => {
    if (!settings) return;
    const next = { ...settings, [key]: value };
    setSettings(next);
    const saved = await ui.run(() => api.saveAppSettings(next));
    // The core may answer with the settings as stored; keep ours otherwise.
    if (isSettings(saved)) setSettings(saved);
  };

  const check = async () => {
    const info = await ui.run(() => api.checkUpdate());
    if (info === undefined) return;
    ui.toast(
      info
        ? `Có bản ${info.version} (đang dùng ${info.current}). Bấm nút cập nhật ở thanh bên trái để cài.`
        : 'Bạn đang dùng bản mới nhất.',
    );
  };

  if (!settings) return <div class="settings-body" />;
  return (
    <div class="settings-body">
      <div class="card wide">
        <h3>Ứng dụng</h3>
        <p class="muted">Áp dụng cho mọi tài khoản trên máy này. Đổi là lưu ngay.</p>
        {FIELDS.map(([key, label]) => (
          <>
            <Toggle checked={settings[key]} label={label} onChange={(v) => change(key, v)} />
            {key === 'closeToTray' && noTray && <p class="muted small tray-note">{NO_TRAY_NOTE}</p>}
          </>
        ))}
      </div>
      <div class="card wide">
        <h3>Cập nhật</h3>
        <div class="row">
          <button onClick={check}>Kiểm tra bản mới</button>
          <small>App tự kiểm tra lúc khởi động và mỗi ngày một lần.</small>
        </div>
      </div>
    </div>
  );
}
