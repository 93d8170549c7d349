// Conversation export: the page loads the conversation's history, the
// photos are fetched one by one, then the transcript is written into a new
// stamped folder.
#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "accounts/accounts.hpp"
#include "bridge/bridge.hpp"
#include "export_cmd/detail.hpp"
#include "export_cmd/export_cmd.hpp"
#include "queue/gate.hpp"
#include "runtime/files.hpp"
#include "runtime/log.hpp"
#include "runtime/text.hpp"

namespace export_cmd {
namespace {

using records::ConversationExportResult;

// Folders one export may try for one name and minute.
constexpr int kMaxSameMinuteFolders = 1000;

// Standard alphabet with canonical padding; none for anything else.
std::optional<std::string> decode_base64(std::string_view b64) {
  std::string out(b64.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != b64.data() + b64.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string text_field(const runtime::json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t image_count(const records::BridgeExport& ex) {
  std::uint64_t n = 0;
  for (const auto& m : ex.messages) n += m.images.size();
  return n;
}

// Removes the folder of a cancelled export; a failure is only logged (the
// export still ends as cancelled).
void remove_export_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) runtime::log::get("export_cmd")->warn("cancelled export: could not remove {}: {}", dir.string(), ec.message());
}

} // namespace

std::int64_t effective_max_messages(std::optional<std::int64_t> requested) {
  if (!requested) return kDefaultMaxMessages;
  return std::clamp<std::int64_t>(*requested, 1, kMaxMessagesCap);
}

std::string_view image_extension(std::string_view mime) {
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  return "bin";
}

Result<std::filesystem::path> conversation_folder(const std::filesystem::path& out_dir, std::string_view target_name,
                                                  std::int64_t now_secs) {
  const std::string part = safe_file_part(target_name);
  const std::string stamped = "_" + stamp(now_secs);
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (int n = 1; n <= kMaxSameMinuteFolders; ++n) {
    const std::string tail = n == 1 ? stamped : stamped + "_" + std::to_string(n);
    const auto dir = out_dir / (std::string(fitted_part(part, tail.size())) + tail);
    // Taking the folder is the test: of two exports only one creates it.
    if (!std::filesystem::create_directory(dir, ec)) {
      if (ec && ec != std::errc::file_exists) return std::unexpected(ec.message());
      continue;
    }
    std::filesystem::create_directory(dir / "images", ec);
    if (ec) return std::unexpected(ec.message());
    return dir;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists).message());
}

asio::awaitable<Result<ConversationExportResult>> export_conversation_job(app::AppState& state,
                                                                          ConversationRequest req) {
  // 1-3: what needs no page
  auto folder = existing_folder(req.out_dir);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const std::int64_t max_messages = effective_max_messages(req.max_messages);
  auto account = state.with_db([&](db::Connection& c) { return read_account(c, req.account_id); });
  if (!account) co_return std::unexpected(std::move(account.error()));

  // 4-7: the account's page, and a ready page; a cancel ends the waits
  const auto cancelled = [] { return std::unexpected(std::string(kConversationCancelled)); };
  announce_if_window_busy(state.app, state, req.account_id);
  std::string note(kConversationNote);
  // (The awaited steps are built as named locals first: GCC 12 destroys
  // some temporaries of a co_await expression twice.)
  auto acquire = queue::acquire(state.gate, req.account_id, std::move(note));
  auto held = co_await unless_cancelled(state, std::move(acquire));
  if (!held) co_return cancelled();
  queue::GateGuard gate = std::move(*held);
  const bridge::StillWanted not_cancelled = export_not_cancelled(state, kConversationCancelled);
  auto wait_ready = accounts::wait_zalo_ready(state, std::move(*account), not_cancelled);
  auto ready = co_await unless_cancelled(state, std::move(wait_ready));
  if (!ready) co_return cancelled();
  if (!*ready) co_return std::unexpected(std::move(ready->error()));

  // 8-11: load the conversation
  const HiddenTarget target =
      state.with_db([&](db::Connection& c) { return hidden_target(c, req.account_id, req.target_id); });
  emit_progress(state.app, "load", 0, 0, kLoadNote);
  runtime::json params = {
      {"query", req.target_name},
      {"targetId", req.target_id},
      {"hidden", target.hidden},
      {"hiddenPin", target.pin ? runtime::json(*target.pin) : runtime::json(nullptr)},
      {"maxMessages", max_messages},
  };
  // A load given up (cancelled, or cut off by its timeout) is stopped on the
  // page before the gate goes: else the page would go on scrolling the
  // history while the next automation drives it.
  std::string method = "exportConversation";
  bridge::For load_for{req.account_id, not_cancelled};
  auto load = bridge::call_page_checked(state, std::move(load_for), std::move(method), std::move(params),
                                        bridge::kExportConversationTimeout);
  auto answer = co_await unless_cancelled(state, std::move(load));
  if (!answer) {
    stop_page_work(state, req.account_id);
    co_return cancelled();
  }
  if (!*answer) {
    if (answer->error().kind == bridge::CallFailure::timeout) stop_page_work(state, req.account_id);
    co_return std::unexpected(std::move(answer->error().text));
  }
  auto loaded = records::read_bridge_export(**answer);
  if (!loaded) co_return std::unexpected("đọc dữ liệu hội thoại: " + loaded.error());
  records::BridgeExport ex = std::move(*loaded);
  // A photo's saved name and failure are the core's own: whatever the page
  // put in those fields (a "javascript:" address, a path out of the folder)
  // never reaches the transcript.
  for (auto& m : ex.messages)
    for (auto& img : m.images) {
      img.file.reset();
      img.error.reset();
    }
  if (ex.messages.empty()) co_return std::unexpected(std::string(kNoMessages));

  // 13: the export folder
  auto dir = conversation_folder(*folder, req.target_name, state.now_secs());
  if (!dir) co_return std::unexpected("tạo thư mục: " + dir.error());
  // A cancelled export leaves no folder behind: the folder is this export's
  // own (conversation_folder never reuses one), photos and all.
  const auto cancelled_here = [&dir, &cancelled] {
    remove_export_folder(*dir);
    return cancelled();
  };

  // 14: photos
  std::uint64_t total = 0, done = 0, failed = 0, seq = 0;
  if (!req.with_images) {
    for (auto& m : ex.messages)
      for (auto& img : m.images) img.error = std::string(kImagesSkipped);
  } else {
    total = image_count(ex);
    emit_progress(state.app, "images", 0, total, std::nullopt);
    for (auto& m : ex.messages) {
      for (auto& img : m.images) {
        if (cancel_requested(state)) co_return cancelled_here();
        ++seq;
        runtime::json fetch = {
            {"url", img.blob ? runtime::json(*img.blob) : runtime::json(nullptr)},
            {"msgId", m.msg_id},
            {"idx", img.idx},
        };
        std::string fetch_method = "fetchBlob";
        bridge::For fetch_for{req.account_id, not_cancelled};
        auto fetch_call = bridge::call_page(state, std::move(fetch_for), std::move(fetch_method), std::move(fetch),
                                            bridge::kFetchBlobTimeout);
        auto fetched = co_await unless_cancelled(state, std::move(fetch_call));
        if (!fetched) {
          stop_page_work(state, req.account_id);
          co_return cancelled_here();
        }
        auto& got = *fetched;
        if (!got) {
          ++failed;
          img.error = std::move(got.error());
        } else if (auto bytes = decode_base64(text_field(*got, "b64")); !bytes || bytes->empty()) {
          ++failed;
          img.error = std::string(kEmptyImage);
        } else {
          const std::string name =
              fmt::format("{:04}_{}.{}", seq, runtime::text::take_chars(safe_file_part(m.msg_id), 16),
                          image_extension(text_field(*got, "mime")));
          if (auto w = runtime::files::write_atomic(*dir / "images" / name, *bytes); !w) {
            ++failed;
            img.error = "ghi file: " + w.error();
          } else {
            img.file = "images/" + name;
          }
        }
        ++done;
        emit_progress(state.app, "images", done, total, std::nullopt);
      }
    }
  }

  // 15-18: the transcript and the summary
  emit_progress(state.app, "write", done, total, kWriteNote);
  const auto html = *dir / "conversation.html";
  if (auto w = render_transcript(html, ex, state.wall.now_millis()); !w)
    co_return std::unexpected("ghi html: " + w.error());

  ConversationExportResult out;
  out.dir = dir->string();
  out.html = html.string();
  out.messages = ex.messages.size();
  out.images = done > failed ? done - failed : 0;
  out.failed_images = failed;
  out.first_ts = ex.messages.front().ts;
  out.last_ts = ex.messages.back().ts;
  emit_progress(state.app, "done", done, total, std::nullopt);
  runtime::log::get("export_cmd")
      ->info("conversation export {}: {} messages, {} photos ({} failed) in {}", req.account_id, out.messages,
             out.images, out.failed_images, out.dir);
  co_return out;
}

asio::awaitable<Result<ConversationExportResult>> export_conversation(app::AppState& state,
                                                                      ConversationRequest req) {
  auto slot = ExportSlot::take(state);
  if (!slot) co_return std::unexpected(std::string(kAnotherExport));
  auto r = co_await export_conversation_job(state, std::move(req));
  co_return r;
}

} // namespace export_cmd
