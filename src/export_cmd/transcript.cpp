// The conversation transcript: one self-contained HTML file without script.
// Every text that came from the page goes through html_escape.
#include <cctype>

#include <fmt/format.h>

#include "export_cmd/export_cmd.hpp"
#include "export_cmd/detail.hpp"
#include "runtime/files.hpp"
#include "runtime/text.hpp"
#include "runtime/time.hpp"

namespace export_cmd {
namespace {

constexpr std::int64_t kDaySecs = 86400;

// The calendar the times are shown in: years -262143 to 262142.
bool representable(std::int64_t secs) {
  // Both bounds are worked out once, on the first call, and kept as day numbers, so the check is a
  // plain comparison of whole days.
  static const std::int64_t min_day =
      runtime::WallClock::floor_div(runtime::unix_from_civil(-262143, 1, 1, 0, 0, 0, 0), kDaySecs);
  static const std::int64_t max_day =
      runtime::WallClock::floor_div(runtime::unix_from_civil(262142, 12, 31, 0, 0, 0, 0), kDaySecs);
  const std::int64_t day = runtime::WallClock::floor_div(secs, kDaySecs);
  return day >= min_day && day <= max_day;
}

std::optional<std::string> vn_text(std::optional<std::int64_t> ms, std::string_view fmt) {
  if (!ms) return std::nullopt;
  // Floor division keeps times before 1970 in the right second: -500 ms becomes -1, where plain
  // integer division would give 0.
  const std::int64_t secs = runtime::WallClock::floor_div(*ms, 1000);
  if (!representable(secs)) return std::nullopt;
  return runtime::vn_format(secs, fmt);
}

// Leaves the head element open, because transcript_html inserts the title next; kStyle then closes
// the head and opens the body. The three pieces must stay in that order.
constexpr std::string_view kHead =
    "<!doctype html>\n"
    "<html lang=\"vi\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\">\n";

constexpr std::string_view kStyle =
    "<style>\n"
    ":root { --bg:#e8ecf3; --me:#d6ecff; --other:#fff; --text:#1c2430; --muted:#6b7686; }\n"
    "body { margin:0; background:var(--bg); font-family:\"Segoe UI\",system-ui,sans-serif; color:var(--text); "
    "font-size:14px; }\n"
    "header { position:sticky; top:0; background:#fff; border-bottom:1px solid #d7dde7; padding:12px 18px; }\n"
    "header h1 { margin:0; font-size:17px; } header .meta { color:var(--muted); font-size:12px; margin-top:2px; }\n"
    "main { max-width:860px; margin:0 auto; padding:16px; }\n"
    ".day { text-align:center; color:var(--muted); font-size:12px; margin:18px 0 10px; }\n"
    ".msg { display:flex; margin:4px 0; } .msg.me { justify-content:flex-end; }\n"
    ".bubble { max-width:70%; background:var(--other); border-radius:10px; padding:8px 10px; box-shadow:0 1px 1px "
    "rgba(0,0,0,.06); }\n"
    ".me .bubble { background:var(--me); }\n"
    ".sender { font-size:12px; color:#0068ff; font-weight:600; margin-bottom:2px; }\n"
    ".kind { color:var(--muted); font-style:italic; }\n"
    ".text { white-space:pre-wrap; word-break:break-word; }\n"
    ".time { font-size:11px; color:var(--muted); margin-top:4px; text-align:right; }\n"
    ".imgs { display:flex; flex-wrap:wrap; gap:4px; margin-top:4px; }\n"
    ".imgs img { max-width:260px; max-height:260px; border-radius:6px; display:block; }\n"
    ".missing { color:var(--muted); font-size:12px; }\n"
    "a { color:#0068ff; }\n"
    "</style></head><body>\n";

// An unlisted kind yields an empty view, and append_message then prints no label at all.
std::string_view kind_label(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"photo", "[Ảnh]"},   {"album", "[Album ảnh]"},      {"gif", "[Ảnh GIF]"},
      {"sticker", "[Sticker]"}, {"voice", "[Tin nhắn thoại]"}, {"video", "[Video]"},
      {"file", "[Tệp]"},    {"link", "[Liên kết]"},        {"location", "[Vị trí]"},
  };
  for (const auto& [k, label] : labels)
    if (k == kind) return label;
  return {};
}

// Only web addresses become links: the file is opened from disk, where a
// "javascript:" or similar address from the page would run when clicked.
bool web_address(std::string_view href) {
  auto starts = [&](std::string_view p) {
    if (href.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(href[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

void append_message(std::string& out, const records::ExportMessage& m) {
  // Opens two div elements that the time line at the end closes, so an early return in between
  // would leave the page unbalanced. The class decides the side and colour of the bubble.
  out += fmt::format("<div class=\"msg {}\"><div class=\"bubble\">", m.me ? "me" : "other");
  if (!m.me) out += fmt::format("<div class=\"sender\">{}</div>", html_escape(m.sender));
  // A label such as "[Ảnh]" stands in only when there is no image entry; otherwise the pictures,
  // or the notes about missing ones, already show what was sent.
  if (m.images.empty()) {
    if (auto label = kind_label(m.kind); !label.empty())
      out += fmt::format("<div class=\"kind\">{}</div>", html_escape(label));
  }
  if (!m.text.empty()) {
    // Escaping comes before the line breaks are added, as the reverse order would turn the new
    // tags into visible text. "a<b", a newline and "c" become "a&lt;b<br>c".
    std::string t = html_escape(m.text);
    std::string with_breaks;
    with_breaks.reserve(t.size());
    for (char ch : t) {
      if (ch == '\n') with_breaks += "<br>";
      else with_breaks.push_back(ch);
    }
    out += fmt::format("<div class=\"text\">{}</div>", with_breaks);
  }
  // The extra data is free-form JSON, so its shape is tested step by step; a value that is no
  // object, or an href that is no string, is passed over without an exception.
  if (m.extra && m.extra->is_object()) {
    auto it = m.extra->find("href");
    if (it != m.extra->end() && it->is_string()) {
      const std::string href = html_escape(it->get<std::string>());
      // The test reads the raw address, while the escaped form is what gets written. An address of
      // another scheme still appears, as plain text that cannot be clicked.
      if (web_address(it->get<std::string>()))
        out += fmt::format("<div class=\"text\"><a href=\"{0}\" target=\"_blank\">{0}</a></div>", href);
      else
        out += fmt::format("<div class=\"text\">{}</div>", href);
    }
  }
  if (!m.images.empty()) {
    out += "<div class=\"imgs\">";
    for (const auto& img : m.images) {
      if (img.file) {
        // The thumbnail links to its own file for viewing at full size, and lazy loading keeps a
        // long transcript from reading all its pictures on opening.
        out += fmt::format("<a href=\"{0}\" target=\"_blank\"><img src=\"{0}\" loading=\"lazy\" alt=\"\"></a>",
                           html_escape(*img.file));
      } else {
        out += fmt::format("<span class=\"missing\">(ảnh không tải được{})</span>",
                           img.error ? ": " + html_escape(*img.error) : std::string());
      }
    }
    out += "</div>";
  }
  out += fmt::format("<div class=\"time\">{}</div></div></div>\n", format_time(m.ts));
}

} // namespace

std::string html_escape(std::string_view s) { return runtime::text::html_escape(s); }

std::string format_time(std::optional<std::int64_t> ms) {
  return vn_text(ms, "%d/%m/%Y %H:%M").value_or("??");
}

std::optional<std::string> day_text(std::optional<std::int64_t> ms) { return vn_text(ms, "%A %d/%m/%Y"); }

std::string transcript_html(const records::BridgeExport& ex, std::int64_t now_ms) {
  // Counts only images that have a file. With three images of which one failed, the header says 2,
  // while the failed one still gets its note in the message.
  std::uint64_t saved = 0;
  for (const auto& m : ex.messages)
    for (const auto& img : m.images)
      if (img.file) ++saved;

  std::string body;
  std::optional<std::string> last_day;
  for (const auto& m : ex.messages) {
    auto day = day_text(m.ts);
    if (day && day != last_day) body += fmt::format("<div class=\"day\">{}</div>\n", html_escape(*day));
    // Updated for undated messages too, which set it to none. The next dated message therefore
    // gets a heading again, even if its day equals the one shown before the gap. The move has to
    // follow the comparison above.
    last_day = std::move(day);
    append_message(body, m);
  }

  const std::string name = html_escape(ex.name);
  std::string out;
  // The body's length is known by now, so one reservation with room for the fixed parts usually
  // avoids copying a large transcript while it is assembled.
  out.reserve(body.size() + 4096);
  out += kHead;
  out += fmt::format("<title>{}</title>\n", name);
  out += kStyle;
  // The message count covers every message, with or without text or time. An account without a
  // name is shown as "?".
  out += fmt::format(
      "<header><h1>{}</h1><div class=\"meta\">Tài khoản {} \u00b7 {} tin nhắn \u00b7 {} ảnh \u00b7 xuất lúc {} "
      "bằng Quorvane</div></header>\n",
      name, ex.me ? html_escape(*ex.me) : std::string("?"), ex.messages.size(), saved, format_time(now_ms));
  out += "<main>\n";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

Result<void> render_transcript(const std::filesystem::path& path, const records::BridgeExport& ex,
                               std::int64_t now_ms) {
  // The document is complete in memory before the write starts, so its size is bounded by the
  // number of messages passed in; pictures are only referenced by file, not embedded.
  return runtime::files::write_atomic(path, transcript_html(ex, now_ms));
}

} // namespace export_cmd
