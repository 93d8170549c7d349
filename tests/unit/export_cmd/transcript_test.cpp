// The conversation transcript: escaping, times at UTC+7, day lines, and one
// whole document byte for byte.
#include <gtest/gtest.h>

#include "export_cmd/export_cmd.hpp"
#include "runtime/time.hpp"

namespace {

using records::ExportImage;
using records::ExportMessage;

// Takes a wall-clock time at UTC+7 and gives milliseconds, the unit of message times;
// unix_from_civil itself counts in seconds.
std::int64_t vn_ms(int y, int mo, int d, int h, int mi) {
  return runtime::unix_from_civil(y, mo, d, h, mi, 0, runtime::kVnOffsetSecs) * 1000;
}

// The sender is "An" unless a test changes it, and the time may be nullopt for a message whose
// time is unknown.
ExportMessage msg(std::string id, std::optional<std::int64_t> ts, std::string kind, std::string text = "",
                  bool me = false) {
  ExportMessage m;
  m.msg_id = std::move(id);
  m.ts = ts;
  m.kind = std::move(kind);
  m.text = std::move(text);
  m.me = me;
  m.sender = "An";
  return m;
}

TEST(Transcript, EscapeAndTimes) {
  // An "&" is escaped even where it already begins an entity, so "&amp;" shows up as it was typed.
  // Single quotes are left alone.
  EXPECT_EQ(export_cmd::html_escape("a<b>&\"c\" 'd' &amp;"), "a&lt;b&gt;&amp;&quot;c&quot; 'd' &amp;amp;");
  const struct {
    std::optional<std::int64_t> ms;
    std::string time, day;
  } cases[] = {
      {vn_ms(2024, 1, 15, 9, 30), "15/01/2024 09:30", "Monday 15/01/2024"},
      {vn_ms(2024, 1, 15, 9, 30) + 59999, "15/01/2024 09:30", "Monday 15/01/2024"},
      {0, "01/01/1970 07:00", "Thursday 01/01/1970"},
      {-1, "01/01/1970 06:59", "Thursday 01/01/1970"},  // rounds towards minus infinity
      {std::nullopt, "??", ""},
      {INT64_MAX, "??", ""},
      {INT64_MIN, "??", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_cmd::format_time(c.ms), c.time) << (c.ms ? *c.ms : -42);
    EXPECT_EQ(export_cmd::day_text(c.ms).value_or(""), c.day);
  }
}

// Six messages, each there for its own branch of the writer. Their order matters as well, since
// the day lines depend on the message before.
TEST(Transcript, WholeDocument) {
  records::BridgeExport ex;
  ex.name = "Khách <A>";
  ex.me = "Shop & Co";
  // The "\n" becomes a <br> while the "\r" passes through unchanged, and the entity in the text is
  // escaped once more.
  auto m1 = msg("m1", vn_ms(2024, 1, 15, 9, 30), "text", "a<b\nc&amp;\rd");
  auto m2 = msg("m2", vn_ms(2024, 1, 15, 9, 31), "photo", "", true);
  // An image with a file becomes a link around the picture, and one without becomes a note with
  // its error. Only the first is counted, so the header says one picture.
  ExportImage saved, failed;
  saved.idx = 0;
  saved.file = "images/0001_m2.png";
  failed.idx = 1;
  failed.error = "dữ liệu ảnh rỗng";
  m2.images = {saved, failed};
  // Without a time there is no day line for this message, but it does break the run of days: the
  // next message prints "Monday 15/01/2024" a second time.
  auto m3 = msg("m3", std::nullopt, "sticker");
  auto m4 = msg("m4", vn_ms(2024, 1, 15, 23, 30), "file", "a.pdf");
  // An https address becomes a link, with "&" and quotes escaped both in the attribute and in the
  // visible text.
  m4.extra = runtime::json{{"href", "https://f.test/a.pdf?x=1&y=\"2\""}, {"size", 3}};
  auto m5 = msg("m5", vn_ms(2024, 1, 16, 0, 10), "link");
  // An address with the javascript scheme is shown as plain text and gets no link.
  m5.extra = runtime::json{{"href", "javascript:alert(document.cookie)"}};
  // An unknown kind has no label, so only the text is shown. Its extra is an array and not an
  // object, which must be passed over without an error.
  auto m6 = msg("m6", vn_ms(2024, 1, 16, 0, 11), "msg12", "<b>x</b>");
  m6.sender = "<script>";
  m6.extra = runtime::json::array({"href"});
  ex.messages = {m1, m2, m3, m4, m5, m6};

  const std::string want =
      "<!doctype html>\n"
      "<html lang=\"vi\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<title>Khách &lt;A&gt;</title>\n"
      "<style>\n"
      ":root { --bg:#e8ecf3; --me:#d6ecff; --other:#fff; --text:#1c2430; --muted:#6b7686; }\n"
      "body { margin:0; background:var(--bg); font-family:\"Segoe UI\",system-ui,sans-serif; color:var(--text); "
      "font-size:14px; }\n"
      "header { position:sticky; top:0; background:#fff; border-bottom:1px solid #d7dde7; padding:12px 18px; }\n"
      "header h1 { margin:0; font-size:17px; } header .meta { color:var(--muted); font-size:12px; margin-top:2px; }\n"
      "main { max-width:860px; margin:0 auto; padding:16px; }\n"
      ".day { text-align:center; color:var(--muted); font-size:12px; margin:18px 0 10px; }\n"
      ".msg { display:flex; margin:4px 0; } .msg.me { justify-content:flex-end; }\n"
      ".bubble { max-width:70%; background:var(--other); border-radius:10px; padding:8px 10px; box-shadow:0 1px "
      "1px rgba(0,0,0,.06); }\n"
      ".me .bubble { background:var(--me); }\n"
      ".sender { font-size:12px; color:#0068ff; font-weight:600; margin-bottom:2px; }\n"
      ".kind { color:var(--muted); font-style:italic; }\n"
      ".text { white-space:pre-wrap; word-break:break-word; }\n"
      ".time { font-size:11px; color:var(--muted); margin-top:4px; text-align:right; }\n"
      ".imgs { display:flex; flex-wrap:wrap; gap:4px; margin-top:4px; }\n"
      ".imgs img { max-width:260px; max-height:260px; border-radius:6px; display:block; }\n"
      ".missing { color:var(--muted); font-size:12px; }\n"
      "a { color:#0068ff; }\n"
      "</style></head><body>\n"
      "<header><h1>Khách &lt;A&gt;</h1><div class=\"meta\">Tài khoản Shop &amp; Co \xC2\xB7 6 tin nhắn \xC2\xB7 1 "
      "ảnh \xC2\xB7 xuất lúc 16/01/2024 10:00 bằng Quorvane</div></header>\n"
      "<main>\n"
      "<div class=\"day\">Monday 15/01/2024</div>\n"
      "<div class=\"msg other\"><div class=\"bubble\"><div class=\"sender\">An</div><div class=\"text\">a&lt;b<br>"
      "c&amp;amp;\rd</div><div class=\"time\">15/01/2024 09:30</div></div></div>\n"
      "<div class=\"msg me\"><div class=\"bubble\"><div class=\"imgs\"><a href=\"images/0001_m2.png\" "
      "target=\"_blank\"><img src=\"images/0001_m2.png\" loading=\"lazy\" alt=\"\"></a><span class=\"missing\">"
      "(ảnh không tải được: dữ liệu ảnh rỗng)</span></div><div class=\"time\">15/01/2024 09:31</div></div></div>\n"
      "<div class=\"msg other\"><div class=\"bubble\"><div class=\"sender\">An</div><div class=\"kind\">[Sticker]"
      "</div><div class=\"time\">?\?</div></div></div>\n"
      "<div class=\"day\">Monday 15/01/2024</div>\n"
      "<div class=\"msg other\"><div class=\"bubble\"><div class=\"sender\">An</div><div class=\"kind\">[Tệp]</div>"
      "<div class=\"text\">a.pdf</div><div class=\"text\"><a href=\"https://f.test/a.pdf?x=1&amp;y=&quot;2&quot;\" "
      "target=\"_blank\">https://f.test/a.pdf?x=1&amp;y=&quot;2&quot;</a></div><div class=\"time\">15/01/2024 "
      "23:30</div></div></div>\n"
      "<div class=\"day\">Tuesday 16/01/2024</div>\n"
      "<div class=\"msg other\"><div class=\"bubble\"><div class=\"sender\">An</div><div class=\"kind\">[Liên kết]"
      "</div><div class=\"text\">javascript:alert(document.cookie)</div><div class=\"time\">16/01/2024 00:10</div>"
      "</div></div>\n"
      "<div class=\"msg other\"><div class=\"bubble\"><div class=\"sender\">&lt;script&gt;</div><div "
      "class=\"text\">&lt;b&gt;x&lt;/b&gt;</div><div class=\"time\">16/01/2024 00:11</div></div></div>\n"
      "</main></body></html>\n";
  // The second argument is the time of the export, printed in the header as 16/01/2024 10:00.
  EXPECT_EQ(export_cmd::transcript_html(ex, vn_ms(2024, 1, 16, 10, 0)), want);
}

// Looks for pieces of the page instead of the whole: what stands in for a picture that is not
// there, and when the label of the kind is shown.
TEST(Transcript, LabelsOnlyWithoutPhotosAndUnknownAccount) {
  records::BridgeExport ex;
  ex.name = "x";
  auto photo = msg("p", 1000, "photo");
  // No file and only a reason, as for photos that were not downloaded by choice. The reason goes
  // into the note as given, with its own brackets.
  ExportImage skipped;
  skipped.error = "không tải ảnh (tuỳ chọn)";
  photo.images = {skipped};
  auto bare_photo = msg("q", 2000, "photo");
  // An image with neither file nor error gives the note without a reason, with no empty text after
  // a colon.
  auto null_error = msg("r", 3000, "album");
  null_error.images = {ExportImage{}};
  ex.messages = {photo, bare_photo, null_error};
  const auto html = export_cmd::transcript_html(ex, 0);
  // The account name was not set and shows as "?". None of the image entries has a file, so the
  // count is 0 although there are two of them.
  EXPECT_NE(html.find("Tài khoản ? \xC2\xB7 3 tin nhắn \xC2\xB7 0 ảnh"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"imgs\"><span class=\"missing\">(ảnh không tải được: không tải ảnh (tuỳ chọn))"
                      "</span></div>"),
            std::string::npos);
  // An album with an image entry shows its note in place of the label, even though no picture was
  // saved.
  EXPECT_EQ(html.find("[Album ảnh]"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"missing\">(ảnh không tải được)</span>"), std::string::npos);
  // the photo message without pictures shows its label, once
  const auto first = html.find("[Ảnh]");
  // Needed before the second search, because first + 1 makes sense only when the label was found.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(html.find("[Ảnh]", first + 1), std::string::npos);
  // one day line for the three messages of the same day
  EXPECT_EQ(html.find("<div class=\"day\">", html.find("<div class=\"day\">") + 1), std::string::npos);
}

} // namespace
