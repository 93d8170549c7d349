// Interim page shown until the full UI is built: app settings through the
// command channel, and a live check that replies and events arrive.
const q = window.__QUORVANE__;
const root = document.getElementById("root");

function el(tag, props = {}, ...kids) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const k of kids) e.append(k);
  return e;
}

const status = el("div", { className: "status", textContent: "Đang kết nối lõi…" });
const ver = el("div", { className: "ver", textContent: "" });
const box = el("div");
root.append(
  el("div", { className: "shell" },
    el("h1", { textContent: "Quorvane" }),
    ver,
    status,
    box,
    el("div", { className: "note", textContent: "Giao diện đầy đủ đang được hoàn thiện." })));

const fields = [
  ["notifications", "Thông báo trên máy"],
  ["preventSleep", "Giữ máy không ngủ khi có lịch gửi"],
  ["closeToTray", "Đóng cửa sổ thì chạy tiếp ở khay hệ thống"],
  ["autostart", "Khởi động cùng máy"],
];
let settings = null;

function show(s) {
  settings = s;
  box.replaceChildren(...fields.map(([key, text]) => {
    const cb = el("input", { type: "checkbox", checked: !!s[key] });
    cb.addEventListener("change", () => save({ ...settings, [key]: cb.checked }));
    return el("label", {}, cb, " " + text);
  }));
}

function setStatus(text, kind) {
  status.textContent = text;
  status.className = "status" + (kind ? " " + kind : "");
}

async function save(next) {
  try {
    show(await q.invoke("save_app_settings", { settings: next }));
    return true;
  } catch (e) {
    setStatus("Lỗi lưu cài đặt: " + e, "err");
    console.log("quorvane-ui: save_app_settings failed: " + e);
    return false;
  }
}

async function start() {
  let eventSeen = false;
  let replied = false;
  const done = () => {
    if (eventSeen && replied) {
      setStatus("Kênh lõi hoạt động: đã nhận trả lời và sự kiện.", "ok");
      console.log("quorvane-ui: channel ok");
    }
  };
  q.listen("app-settings-changed", () => { eventSeen = true; console.log("quorvane-ui: event app-settings-changed"); done(); });
  try {
    ver.textContent = "Phiên bản " + (await q.native("app_version", {}));
    const s = await q.invoke("app_settings", {});
    show(s);
    // Writing the settings back unchanged proves the round trip: the reply
    // and the "app-settings-changed" event must both arrive.
    if (await save(s)) { replied = true; console.log("quorvane-ui: reply save_app_settings " + JSON.stringify(settings)); done(); }
  } catch (e) {
    setStatus("Không gọi được lõi: " + e, "err");
    console.log("quorvane-ui: error " + e);
  }
}

start();
