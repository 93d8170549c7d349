// The conversation export against a fake page: the page calls, the folder
// with its photos and transcript, the progress events, the failures and the
// stops, and the one-export-at-a-time slot.
#include "unit/export_cmd/fixture.hpp"

#include "bridge/bridge.hpp"
#include "facebook/images.hpp"
#include "lib/api.hpp"
#include "queue/gate.hpp"
#include "queue/notifier.hpp"
#include "support/files.hpp"

#include <thread>

namespace {

using et::json;
using et::PageReply;
using et::slurp;

// Unix time in milliseconds, so T1 + 60000 in the first test is a message sent one minute later.
constexpr std::int64_t T1 = 1705285800000; // 15/01/2024 09:30 at UTC+7

// A missing blob becomes JSON null rather than a left-out key. The export still asks the page for
// such a photo, with a null url, so this is how a test sets up a photo without an address.
json image(std::int64_t idx, std::optional<std::string> blob) {
  return json{{"idx", idx}, {"url", nullptr}, {"blob", blob ? json(*blob) : json(nullptr)}, {"width", nullptr},
              {"height", nullptr}, {"title", ""}};
}

// Without a ts the field is null, which lets a test cover a message whose time the page could not
// tell. Text comes last because most calls pass none.
json message(std::string id, std::optional<std::int64_t> ts, std::string kind, json images = json::array(),
             std::string text = "") {
  return json{{"msgId", id}, {"cliMsgId", nullptr}, {"ts", ts ? json(*ts) : json(nullptr)}, {"fromUid", "2"},
              {"sender", "An"}, {"me", false}, {"kind", kind}, {"text", text}, {"images", images},
              {"extra", nullptr}};
}

// The loaded count is taken from the list, so it cannot disagree with it. An empty list still
// carries the `messages` key, which leads to a different error than a reply where the key is
// absent.
json reply(json messages) {
  return json{{"opened", {{"via", "convrow"}}}, {"loaded", messages.size()}, {"name", "Khách A"},
              {"me", "Shop"}, {"messages", messages}};
}

// The size is that of the raw bytes, not of their base64 form: "P" gives size 1 and b64 "UA==".
json blob(std::string_view mime, std::string_view bytes) {
  return json{{"mime", mime}, {"size", bytes.size()}, {"b64", facebook::base64_encode(bytes)}};
}

class Conversation : public et::ExportTest {
 protected:
  // The colon in the name is there to make the folder name differ from it. max_messages stays
  // unset, so the default limit applies unless a test sets one.
  export_cmd::ConversationRequest req(bool with_images = true) {
    export_cmd::ConversationRequest r;
    r.account_id = "a1";
    r.target_id = "2000000001";
    r.target_name = "Khách: A";
    r.out_dir = out.string();
    r.with_images = with_images;
    return r;
  }
  // Blocks until the export has ended. A test that must act while the export is under way uses
  // e.start and its future instead.
  export_cmd::Result<records::ConversationExportResult> run(export_cmd::ConversationRequest r) {
    return e.run(export_cmd::export_conversation(e.st(), std::move(r)));
  }
  // The colon becomes an underscore, the space stays, and the minute of the export follows. It
  // names the first export of that minute; later ones get "_2", "_3" and so on after it.
  std::filesystem::path folder() { return out / "Khách_ A_2026-03-02_0005"; }
};

TEST_F(Conversation, PhotosTranscriptEventsAndSummary) {
  // Longer than 16 characters and holding a slash and a colon. The cut keeps "msg/2:a-very-lon",
  // and both marks then turn into underscores in the file name.
  const std::string long_id = "msg/2:a-very-long-message-id";
  page->on("exportConversation",
           PageReply::ok(reply(json::array({
               message("m1", T1, "text", json::array(), "chào"),
               message(long_id, T1 + 60000, "album", json::array({image(0, "blob:x1"), image(1, std::nullopt)})),
               message("m3", std::nullopt, "photo", json::array({image(0, "blob:x3")})),
           }))));
  // Gives one outcome per photo: the album's first is saved as PNG, its second fails, and the
  // photo of m3 is saved under a type written in capitals.
  page->on("fetchBlob", [&](const support::BridgeCall& c) {
    const auto id = c.params["msgId"].get<std::string>();
    if (id == "m3") return PageReply::ok(blob("IMAGE/JPEG", "JPEG-BYTES"));
    if (c.params["idx"] == 1) return PageReply::fail("Error: không lấy được ảnh của tin " + id);
    // The explicit length keeps the zero byte and the one after it; built from the bare literal,
    // the string would end after "PNG" and the test would not cover binary data.
    return PageReply::ok(blob("image/png", std::string("\x89PNG\0\x01", 6)));
  });

  auto r = run(req());
  ASSERT_TRUE(r.has_value()) << r.error();
  // Three photos were asked for: two saved, one failed. A photo that cannot be fetched is counted
  // and does not fail the export.
  EXPECT_EQ(*r, (records::ConversationExportResult{folder().string(), (folder() / "conversation.html").string(), 3,
                                                    2, 1, T1, std::nullopt}));

  // the page calls, in order
  ASSERT_EQ(page->calls("exportConversation").size(), 1u);
  EXPECT_EQ(page->calls("exportConversation")[0].params,
            (json{{"query", "Khách: A"}, {"targetId", "2000000001"}, {"hidden", false}, {"hiddenPin", nullptr},
                  {"maxMessages", 2000}}));
  const auto fetches = page->calls("fetchBlob");
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_EQ(fetches[0].params, (json{{"url", "blob:x1"}, {"msgId", long_id}, {"idx", 0}}));
  EXPECT_EQ(fetches[1].params, (json{{"url", nullptr}, {"msgId", long_id}, {"idx", 1}}));

  // the files: photos named by sequence, message id (16 characters) and type
  EXPECT_EQ(et::names_in(folder()), (std::vector<std::string>{"conversation.html", "images"}));
  // The number counts photos tried, not photos saved, so the failed second one leaves a gap
  // between 0001 and 0003. The upper-case type is not matched to jpg and falls back to bin.
  EXPECT_EQ(et::names_in(folder() / "images"),
            (std::vector<std::string>{"0001_msg_2_a-very-lon.png", "0003_m3.bin"}));
  EXPECT_EQ(slurp(folder() / "images" / "0001_msg_2_a-very-lon.png"), std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(slurp(folder() / "images" / "0003_m3.bin"), "JPEG-BYTES");
  const auto html = slurp(folder() / "conversation.html");
  EXPECT_NE(html.find("<img src=\"images/0001_msg_2_a-very-lon.png\""), std::string::npos);
  // The page's error stands where the photo would be, with the message id as the page wrote it,
  // not in its shortened file name form.
  EXPECT_NE(html.find("(ảnh không tải được: Error: không lấy được ảnh của tin msg/2:a-very-long-message-id)"),
            std::string::npos);
  // The heading counts saved photos, hence 2 and not 3. The escaped bytes are the UTF-8 form of
  // the middle dot.
  EXPECT_NE(html.find("Tài khoản Shop \xC2\xB7 3 tin nhắn \xC2\xB7 2 ảnh \xC2\xB7 xuất lúc 02/03/2026 00:05"),
            std::string::npos);

  using P = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>;
  // The images phase opens at 0 and moves on after each photo, failed or not, so it reaches 3 of 3
  // with two files saved.
  EXPECT_EQ(progress(), (std::vector<P>{{"load", 0, 0, "Đang mở hội thoại và tải lịch sử…"},
                                        {"images", 0, 3, ""},
                                        {"images", 1, 3, ""},
                                        {"images", 2, 3, ""},
                                        {"images", 3, 3, ""},
                                        {"write", 3, 3, "Đang ghi file…"},
                                        {"done", 3, 3, ""}}));
  EXPECT_TRUE(idle());
  // the gate was held with the export's note
  const auto history = queue::snapshot(e.st().gate).history;
  // Must stop the test here when the history is empty, since front() on an empty container is
  // undefined.
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().note, "Đang xuất hội thoại");
}

TEST_F(Conversation, WithoutImagesNoPhotoCallsAndAnEmptyImagesFolder) {
  // The photo has an address, so the lack of a fetch below comes from the option and not from the
  // data.
  page->on("exportConversation",
           PageReply::ok(reply(json::array({message("m1", T1, "photo", json::array({image(0, "blob:x")}))}))));
  auto r = run(req(false));
  ASSERT_TRUE(r.has_value()) << r.error();
  // A photo skipped by choice counts neither as saved nor as failed, though the transcript still
  // marks its place.
  EXPECT_EQ(r->images, 0u);
  EXPECT_EQ(r->failed_images, 0u);
  EXPECT_TRUE(page->calls("fetchBlob").empty());
  EXPECT_TRUE(et::names_in(folder() / "images").empty());
  EXPECT_NE(slurp(folder() / "conversation.html").find("(ảnh không tải được: không tải ảnh (tuỳ chọn))"),
            std::string::npos);
  using P = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>;
  // With photos switched off there is no images phase at all. When they are wanted but the reply
  // has none, the next test expects one images event at 0 of 0.
  EXPECT_EQ(progress(), (std::vector<P>{{"load", 0, 0, "Đang mở hội thoại và tải lịch sử…"},
                                        {"write", 0, 0, "Đang ghi file…"},
                                        {"done", 0, 0, ""}}));
}

TEST_F(Conversation, ImagesRequestedButNoneInTheReply) {
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text")}))));
  ASSERT_TRUE(run(req()).has_value());
  using P = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>;
  EXPECT_EQ(progress(), (std::vector<P>{{"load", 0, 0, "Đang mở hội thoại và tải lịch sử…"},
                                        {"images", 0, 0, ""},
                                        {"write", 0, 0, "Đang ghi file…"},
                                        {"done", 0, 0, ""}}));
}

TEST_F(Conversation, PhotoDataAndNames) {
  json imgs = json::array();
  // There are more photos than prepared answers: indexes 0 to 7 take one from the table, 8 to 11
  // take the plain PNG answer.
  for (int i = 0; i < 12; ++i) imgs.push_back(image(i, "blob:" + std::to_string(i)));
  // The id looks like a relative path; just its "x" may show up in the file names, so the photos
  // stay in the images folder.
  page->on("exportConversation", PageReply::ok(reply(json::array({message("../x", T1, "album", imgs)}))));
  // canonical base64 only; an empty or non-string value is no photo
  const std::vector<json> answers = {
      json{{"mime", "image/webp"}, {"b64", "QQ=="}}, json{{"mime", "image/gif"}, {"b64", "QR=="}},
      json{{"mime", "image/gif"}, {"b64", "QQ"}},     json{{"mime", "image/bmp"}, {"b64", ""}},
      json{{"b64", 5}},                              json("text"),
      json{{"mime", 3}, {"b64", "QUI="}},            json{{"mime", "image/jpg"}, {"b64", "QUJD"}},
  };
  // From the table, "QQ==" decodes to "A". "QR==" is refused because its unused low bits are not
  // zero, and "QQ" because its padding is missing. A type that is not a string does not lose the
  // photo: "QUI=" is saved as "AB" with the extension bin.
  page->on("fetchBlob", [&](const support::BridgeCall& c) {
    const auto i = c.params["idx"].get<std::size_t>();
    return PageReply::ok(i < answers.size() ? answers[i] : json{{"mime", "image/png"}, {"b64", "eA=="}});
  });
  auto r = run(req());
  ASSERT_TRUE(r.has_value()) << r.error();
  // Saved are indexes 0, 6 and 7 plus the four beyond the table, 7 in all; indexes 1 to 5 fail,
  // which makes 12 together.
  EXPECT_EQ(r->images, 7u);
  EXPECT_EQ(r->failed_images, 5u);
  EXPECT_EQ(et::names_in(folder() / "images"),
            (std::vector<std::string>{"0001_x.webp", "0007_x.bin", "0008_x.jpg", "0009_x.png", "0010_x.png",
                                      "0011_x.png", "0012_x.png"}));
  EXPECT_EQ(slurp(folder() / "images" / "0001_x.webp"), "A");
  EXPECT_EQ(slurp(folder() / "images" / "0007_x.bin"), "AB");
  const auto html = slurp(folder() / "conversation.html");
  std::size_t empties = 0;
  // Searching again from p + 1 steps past the match just found; from p it would find the same one
  // forever.
  for (auto p = html.find("dữ liệu ảnh rỗng"); p != std::string::npos; p = html.find("dữ liệu ảnh rỗng", p + 1))
    ++empties;
  EXPECT_EQ(empties, 5u);
}

TEST(ConversationRules, MessageLimitAndExtensions) {
  // An unset limit means 2000, and a given one is held between 1 and 50000: 0 and negative values
  // rise to 1, 70000 drops to 50000. Zero therefore does not mean "no limit".
  const std::pair<std::optional<std::int64_t>, std::int64_t> limits[] = {
      {std::nullopt, 2000}, {0, 1}, {-5, 1}, {1, 1}, {7, 7}, {50000, 50000}, {70000, 50000}, {INT64_MIN, 1}};
  for (const auto& [in, want] : limits) EXPECT_EQ(export_cmd::effective_max_messages(in), want);
  // The match is exact and case-sensitive, so "image/PNG" gets bin just as an empty or unlisted
  // type does.
  const std::pair<std::string, std::string> exts[] = {
      {"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/png", "png"},  {"image/gif", "gif"},
      {"image/webp", "webp"}, {"image/bmp", "bmp"}, {"image/PNG", "bin"}, {"", "bin"},
      {"application/octet-stream", "bin"}};
  for (const auto& [mime, ext] : exts) EXPECT_EQ(export_cmd::image_extension(mime), ext) << mime;
}

TEST_F(Conversation, LimitTrimmedFolderAndHiddenConversations) {
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text")}))));
  // The pin is stored for the whole account, so the visible targets below show that it is sent for
  // hidden conversations and left null for the others.
  set_pin("1234");
  add_contacts({contact("2000000005", "friend", "Ẩn", true), contact("2000000006", "friend", "Hiện")});
  struct Case {
    std::string target;
    std::optional<std::int64_t> max;
    bool hidden;
    json pin;
    std::int64_t sent_max;
  } cases[] = {
      {"h:Bí mật", 0, true, "1234", 1},
      {"2000000005", -5, true, "1234", 1},
      {"2000000006", 70000, false, nullptr, 50000},
      {"2000000099", std::nullopt, false, nullptr, 2000},
      {"h", 9, false, nullptr, 9},
  };
  int n = 0;
  // A target counts as hidden through the "h:" prefix or through its contact row. An id without a
  // row is treated as visible, and so is a bare "h", which lacks the colon.
  for (const auto& c : cases) {
    auto rq = req(false);
    rq.target_id = c.target;
    rq.max_messages = c.max;
    // Blanks around the path must be trimmed before use; the folder reported below has none.
    rq.out_dir = "  " + out.string() + "\t";
    auto r = run(rq);
    ASSERT_TRUE(r.has_value()) << r.error();
    // the same minute: each export gets a folder of its own
    EXPECT_EQ(r->dir, folder().string() + (++n == 1 ? "" : "_" + std::to_string(n)));
    // The fake page keeps the calls of earlier rounds, so the last one belongs to this case.
    const auto p = page->calls("exportConversation").back().params;
    EXPECT_EQ(p["hidden"], c.hidden) << c.target;
    EXPECT_EQ(p["hiddenPin"], c.pin) << c.target;
    EXPECT_EQ(p["maxMessages"], c.sent_max) << c.target;
  }
}

TEST_F(Conversation, FailuresBeforeAndAfterThePage) {
  // A plain file that exists at the given path must be refused like a missing folder.
  std::filesystem::path file = out / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string out_dir, account;
    // Empty when the export has to fail before it asks the page anything.
    std::optional<PageReply> answer;
    std::string error;
  } cases[] = {
      {(out / "missing").string(), "a1", std::nullopt, "Thư mục không tồn tại: " + (out / "missing").string()},
      {" " + file.string() + " ", "a1", std::nullopt, "Thư mục không tồn tại: " + file.string()},
      {"   ", "a1", std::nullopt, "Thư mục không tồn tại: "},
      {out.string(), "nobody", std::nullopt, "Không tìm thấy tài khoản"},
      {out.string(), "a1", PageReply::fail("Error: không thấy khung tin nhắn (#messageViewScroll)"),
       "Error: không thấy khung tin nhắn (#messageViewScroll)"},
      {out.string(), "a1", PageReply::ok(json{{"name", "x"}, {"loaded", 0}}),
       "đọc dữ liệu hội thoại: missing field `messages`"},
      {out.string(), "a1", PageReply::ok(reply(json::array())), "Hội thoại không có tin nhắn nào (hoặc chưa tải được)"},
  };
  for (const auto& c : cases) {
    // For a case that must not reach the page, the reply carries a text no case expects, so a
    // stray call would show in the error too.
    page->on("exportConversation", c.answer.value_or(PageReply::fail("not to be called")));
    const auto calls_before = page->calls().size();
    auto rq = req();
    rq.out_dir = c.out_dir;
    rq.account_id = c.account;
    auto r = run(rq);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // Cases with an answer do call the page, so the unchanged call count is checked just for the
    // early failures.
    if (!c.answer) {
      EXPECT_EQ(page->calls().size(), calls_before) << c.error;
    }
    EXPECT_TRUE(idle());
  }
  // nothing written by any of them
  EXPECT_EQ(et::names_in(out), (std::vector<std::string>{"a-file"}));
  // Events add up over the whole loop: the four early failures send none, the three that reach the
  // page send the load note and stop there.
  EXPECT_EQ(e.shell.events().count("export-progress"), 3u); // one load note per page call
}

TEST_F(Conversation, TwoExportsInOneMinuteKeepBothTranscripts) {
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text", json::array(), "một")}))));
  auto first = run(req(false));
  ASSERT_TRUE(first.has_value()) << first.error();
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text", json::array(), "hai")}))));
  auto second = run(req(false));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(first->dir, folder().string());
  EXPECT_EQ(second->dir, folder().string() + "_2");
  EXPECT_EQ(second->html, (std::filesystem::path(second->dir) / "conversation.html").string());
  // Both files are read after the second export, so finding the first text proves that it was not
  // overwritten.
  EXPECT_NE(slurp(first->html).find("<div class=\"text\">một</div>"), std::string::npos);
  EXPECT_NE(slurp(second->html).find("<div class=\"text\">hai</div>"), std::string::npos);
  EXPECT_EQ(et::names_in(folder().string() + "_2"), (std::vector<std::string>{"conversation.html", "images"}));
}

TEST_F(Conversation, FourByteLettersInTheNameExport) {
  std::string name;
  // The suffix "_2026-03-02_0005" takes 16 bytes, and 240 + 16 = 256 is one over the usual
  // 255-byte limit for a file name. One letter has to go: 59 letters make 236 bytes, 252 with the
  // suffix and 254 with "_2" added.
  for (int i = 0; i < 60; ++i) name += "\xF0\x9D\x90\x80"; // U+1D400: 240 bytes in all
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text")}))));
  for (int i = 0; i < 2; ++i) {
    auto rq = req(false);
    rq.target_name = name;
    auto r = run(rq);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto leaf = std::filesystem::path(r->dir).filename().string();
    EXPECT_LE(leaf.size(), 255u);
    EXPECT_TRUE(leaf.ends_with(i == 0 ? "_2026-03-02_0005" : "_2026-03-02_0005_2")) << leaf;
    // Compares the first 236 bytes. The cut must fall between letters, as a byte limit applied
    // inside one would leave broken UTF-8 in the folder name.
    EXPECT_EQ(leaf.substr(0, 4 * 59), name.substr(0, 4 * 59)); // whole letters only
    EXPECT_TRUE(std::filesystem::exists(r->html));
  }
}

TEST_F(Conversation, ThePagesFileFieldNeverReachesTheTranscript) {
  // Adds the `file` and `error` fields to what the page sends. The export sets a photo's path
  // itself, so a value arriving here must not end up in a link or an image source.
  auto with_file = [](std::int64_t idx, std::string file) {
    json img = image(idx, "blob:" + std::to_string(idx));
    img["file"] = file;
    img["error"] = nullptr;
    return img;
  };
  page->on("exportConversation",
           PageReply::ok(reply(json::array({message("m1", T1, "album",
                                                    json::array({with_file(0, "javascript:alert(1)"),
                                                                 with_file(1, "../../../.ssh/id_rsa")}))}))));
  // One photo fails and one is saved, so the page's value is checked both where no file was
  // written and where the export's own name has to replace it.
  page->on("fetchBlob", [&](const support::BridgeCall& c) {
    if (c.params["idx"] == 0) return PageReply::fail("Error: không lấy được ảnh của tin m1");
    return PageReply::ok(blob("image/png", "P"));
  });
  // The second round falls in the same minute and gets its own folder, which is why the checks
  // read r->html and not folder(). It covers photos that were not tried at all.
  for (bool with_images : {true, false}) {
    auto r = run(req(with_images));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto html = slurp(r->html);
    EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
    EXPECT_EQ(html.find("id_rsa"), std::string::npos) << html;
    if (with_images) {
      EXPECT_EQ(r->images, 1u);
      EXPECT_NE(html.find("(ảnh không tải được: Error: không lấy được ảnh của tin m1)"), std::string::npos);
      EXPECT_NE(html.find("<img src=\"images/0002_m1.png\""), std::string::npos);
      EXPECT_NE(html.find("\u00b7 1 ảnh \u00b7"), std::string::npos);
    } else {
      EXPECT_NE(html.find("\u00b7 0 ảnh \u00b7"), std::string::npos);
    }
  }
}

TEST_F(Conversation, AFailedWriteLeavesNoPartFile) {
  // The photo and the message text are 30000 bytes each, so both files go over the 20480-byte cap
  // on their own.
  page->on("exportConversation",
           PageReply::ok(reply(json::array({message("m1", T1, "photo", json::array({image(0, "blob:1")}),
                                                    std::string(30000, 'x'))}))));
  page->on("fetchBlob", PageReply::ok(blob("image/png", std::string(30000, 'p'))));
  export_cmd::Result<records::ConversationExportResult> r;
  {
    // The cap lives for this block alone, so it is gone before the checks below run.
    support::FileSizeCap cap(20480);
    r = run(req());
  }
  ASSERT_FALSE(r.has_value());
  // The error comes from the transcript: the photo's failed write came earlier and did not end the
  // export.
  EXPECT_EQ(r.error(), "ghi html: File too large");
  // neither the photo nor the transcript was left cut off
  EXPECT_EQ(support::entries(folder()), (std::vector<std::string>{"images"}));
  EXPECT_TRUE(support::entries(folder() / "images").empty());
  EXPECT_TRUE(idle());
}

TEST_F(Conversation, AStopMadeWhileAPageCallWasAnsweredStillStops) {
  // the user stops while the page answers the first photo: no second photo,
  // no transcript, and the folder with the photo saved so far is gone
  page->on("exportConversation",
           PageReply::ok(reply(json::array(
               {message("m1", T1, "album", json::array({image(0, "blob:1"), image(1, "blob:2"), image(2, "blob:3")}))}))));
  // The flag is set and a good answer still follows, so no call is cut short. The export has to
  // look at the flag itself once the answer is in.
  page->on("fetchBlob", [&](const support::BridgeCall&) {
    e.st().export_cancel.store(true);
    return PageReply::ok(blob("image/png", "P"));
  });
  auto r = run(req());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Đã huỷ xuất hội thoại");
  EXPECT_EQ(page->calls("fetchBlob").size(), 1u);
  EXPECT_TRUE(et::names_in(out).empty());
  // There is no event for 1 of 3, so the stop is noticed before the first photo is reported as
  // done.
  EXPECT_EQ(e.shell.events().count("export-progress"), 2u); // load, images 0/3
  EXPECT_TRUE(idle());

  // so does a stop during the load of an export without photos
  page->on("exportConversation", [&](const support::BridgeCall&) {
    e.st().export_cancel.store(true);
    return PageReply::ok(reply(json::array({message("m1", T1, "photo", json::array({image(0, "blob:1")}))})));
  });
  r = run(req(false));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Đã huỷ xuất hội thoại");
  EXPECT_TRUE(et::names_in(out).empty());
  EXPECT_TRUE(idle());
}

// "Huỷ" wherever the export waits: behind another automation that holds the
// page, for a page that never becomes ready, for a page call that is never
// answered (the load, a photo). The export ends at once with its cancel
// text and leaves nothing on disk; it leaves the gate's queue, its page call
// is forgotten (a late answer is dropped), and the next export runs. A load
// or photo given up is stopped on the page before the export lets go of it;
// a page that was asked nothing is asked nothing more.
TEST_F(Conversation, CancelEndsTheExportWhereverItWaits) {
  // Clearing the busy overlay is a script sent by this notifier, and stopped_before_release looks
  // for it to tell when the page was let go.
  queue::set_notifier(e.st().gate, queue::busy_notifier(e.st()));
  struct Case {
    const char* name;
    bool behind_holder;
    // Null for the case held up in the gate's queue, where the export has not reached the page
    // yet.
    const char* unanswered; // the page method that never answers, if any
    bool page_stopped;      // the page is told to stop its work
  };
  const Case cases[] = {
      {"behind another automation", true, nullptr, false},
      {"page never ready", false, "status", false},
      {"conversation load", false, "exportConversation", true},
      {"photo", false, "fetchBlob", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every answer is set anew in each round because the round before left one method silent. The
    // silence for this round has to come after them, or it would be overwritten.
    page->on("status", PageReply::ok(json{{"loggedIn", true}, {"host", "chat.zalo.me"}}));
    page->on("exportConversation",
             PageReply::ok(reply(json::array({message("m1", T1, "photo", json::array({image(0, "blob:1")}))}))));
    page->on("fetchBlob", PageReply::ok(blob("image/png", "P")));
    page->on("cancelTask", PageReply::ok(true));
    if (c.unanswered) page->on(c.unanswered, PageReply::silence());
    std::optional<queue::GateGuard> holder;
    // The gate must be taken before the export starts, so that the export has to queue behind it.
    if (c.behind_holder) holder = e.run(queue::acquire(e.st().gate, "a1", "Đang gửi tin nhắn theo lịch"));
    // Counted before the start, so that held_up can tell this export's call from those of earlier
    // rounds.
    const auto asked = page->calls(c.unanswered ? c.unanswered : "status").size();

    auto f = e.start(export_cmd::export_conversation(e.st(), req()));
    ASSERT_TRUE(held_up(c.unanswered, asked));
    // Taken once the export is stuck, so whatever comes after these counts was caused by the
    // cancel.
    const auto calls_before = page->calls().size();
    const auto scripts_before = page->scripts().size();
    send_command("cancel_export", json::object());
    // Bounded in real time, because get() on an export that ignores the cancel would hang the
    // whole test run.
    ASSERT_TRUE(bt::ready(f, std::chrono::seconds(5))) << "the export still runs after the cancel";
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Đã huỷ xuất hội thoại");
    EXPECT_TRUE(et::names_in(out).empty());
    ASSERT_TRUE(support::eventually([&] { return e.pending_calls() == 0; })); // the stop's own call too
    // A stop adds exactly one call, without parameters, and it must come before the release:
    // otherwise the next user of the page could find the old work still running.
    if (c.page_stopped) {
      EXPECT_TRUE(stopped_before_release(scripts_before)) << "the page was let go still at work";
      const auto after = page->calls();
      ASSERT_EQ(after.size(), calls_before + 1);
      EXPECT_EQ(after.back().method, "cancelTask");
      EXPECT_TRUE(after.back().params.is_null());
    } else {
      EXPECT_EQ(page->calls().size(), calls_before) << "nothing more was asked of the page";
    }
    expect_left_clean(holder, c.unanswered);
  }
  // the account is not wedged: the next export runs to its end
  page->on("fetchBlob", PageReply::ok(blob("image/png", "P")));
  auto r = run(req());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->images, 1u);
}

TEST_F(Conversation, ALoadCutOffByItsTimeoutIsStoppedOnThePageBeforeItIsReleased) {
  page->on("exportConversation", PageReply::silence());
  // Records whether the account was still held at each stop, which the call list alone cannot
  // show.
  note_stops();
  auto f = e.start(export_cmd::export_conversation(e.st(), req()));
  // The timeout must be registered before the fake time moves, or advancing would pass it by.
  ASSERT_TRUE(e.sleeper.wait_for_pending(1));
  // 1,200,000 ms is the 1200 seconds named in the expected timeout text.
  EXPECT_EQ(e.sleeper.requested().back(), 1'200'000u);
  e.sleeper.advance_ms(1'200'000);
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), bridge::timeout_text(1200, "exportConversation"));
  const auto calls = page->calls();
  // The index size() - 2 below would wrap around with fewer than two calls, so the test must end
  // here in that case.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].method, "exportConversation");
  EXPECT_EQ(calls.back().method, "cancelTask");
  EXPECT_EQ(busy_at_stop, std::vector<bool>{true}); // sent while the page was still held
  EXPECT_TRUE(et::names_in(out).empty());
  EXPECT_TRUE(idle());

  // a page that fails by itself is not sent a stop
  page->on("exportConversation", PageReply::fail("Error: không thấy khung tin nhắn (#messageViewScroll)"));
  ASSERT_FALSE(run(req()).has_value());
  // Still the one stop from the timeout above. When the page has answered with an error its work
  // is over, and there is nothing to stop.
  EXPECT_EQ(page->calls("cancelTask").size(), 1u);
}

TEST_F(Conversation, OneExportAtATime) {
  // The delayed answer keeps the first export inside its load until the test clock is moved, so
  // the refusals below do not depend on real timing.
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text")}))).after_ms(5000));
  auto first = e.start(export_cmd::export_conversation(e.st(), req()));
  // Polls for up to 5 seconds of real time (1000 rounds of 5 ms) until the first export is inside
  // its page call.
  for (int i = 0; i < 1000 && page->calls("exportConversation").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(page->calls("exportConversation").size(), 1u);
  ASSERT_TRUE(e.st().export_running.load());
  // The first export has already sent its load note; clearing it lets the count below show that
  // refused exports send nothing.
  e.shell.events().clear();

  auto second = e.run(export_cmd::export_conversation(e.st(), req()));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Đang có một lượt xuất khác chạy, chờ xong đã");
  // The member export shares the same slot, so it is refused while a conversation export runs.
  export_cmd::MembersRequest m{"a1", "g1", "Nhóm", out.string(), std::nullopt};
  auto third = e.run(export_cmd::export_group_members(e.st(), m));
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), "Đang có một lượt xuất khác chạy, chờ xong đã");
  EXPECT_EQ(e.shell.events().count("export-progress"), 0u);
  // A refused export must leave the flag alone; clearing it on the way out would let another
  // export in beside the first.
  EXPECT_TRUE(e.st().export_running.load());

  // Releases the delayed answer, after which the first export ends as if nothing had been refused.
  e.clock.advance_ms(5000);
  auto r = first.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(idle());
  // This answer has no delay; with the earlier one, run() would wait for a clock that nobody
  // moves.
  page->on("exportConversation", PageReply::ok(reply(json::array({message("m1", T1, "text")}))));
  EXPECT_TRUE(run(req()).has_value()); // accepted again at once
}

} // namespace
