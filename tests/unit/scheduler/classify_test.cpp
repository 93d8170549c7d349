// The failure classifier, and its page texts against the page script.
#include <gtest/gtest.h>

#include "page_scripts/page_scripts.hpp"
#include "scheduler/scheduler.hpp"
#include "support/scripted_random.hpp"

namespace {

// attempts is the count the job carries before the failure being classified. With 1 a retry is
// still possible; with 2 this failure is the third.
struct Case {
  const char* error;
  std::int64_t attempts;
  bool retry;
};

TEST(Classify, FinalTextsAttemptsAndRetryDelay) {
  // A final text may sit inside a longer message, such as one with an "Error: " prefix and a stack
  // line after it, so comparing whole strings would miss it.
  const Case cases[] = {
      {"Tài khoản của lệnh này đã bị xoá", 0, false},
      {"Error: không có kết quả tìm kiếm cho: Lan\n    at open (x.js:1:2)", 0, false},
      {"không thấy chat ẩn: Lan", 0, false},
      {"chat ẩn cần mã ẩn (đặt ở tab Tài khoản)", 0, false},
      {"có người tên này trong nhóm nhưng ID không khớp", 0, false},
      {"không thấy 'Lan' trong nhóm Bạn bè (đã rời nhóm?)", 0, false},
      {"hồ sơ của Lan không có nút Nhắn tin", 0, false},
      {"nội dung trống", 0, false},
      {"Không tìm thấy ảnh: /tmp/a.png", 0, false},
      {"Tài khoản chưa đăng nhập (đang ở trang QR)", 0, false},
      {"Tổng dung lượng ảnh vượt 40MB", 0, false},
      {"không tìm thấy tài khoản Zalo cho số 0912345678 (không có Zalo, hoặc Zalo đã chặn tìm theo số hôm nay)", 0,
       false},
      {"số điện thoại không hợp lệ: 12", 0, false},
      {"Bridge không trả lời sau 120s (method sendMessage). Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.", 0,
       false},
      // a wait for the page whose detail is a bridge timeout
      {"Cửa sổ Zalo không sẵn sàng sau 60s (bridge không trả lời: Bridge không trả lời sau 3s (method status). "
       "Trang Zalo có thể chưa tải xong hoặc chưa đăng nhập.). Nếu Zalo đang tải, thử lại sau; nếu không, bấm 'Mở "
       "cửa sổ Zalo' hoặc tải lại trang Zalo.",
       0, false},
      {"Cửa sổ Zalo không sẵn sàng sau 60s (trang chat.zalo.me (loading), tiêu đề \"Zalo\", chưa thấy khung chat). "
       "Nếu Zalo đang tải, thử lại sau; nếu không, bấm 'Mở cửa sổ Zalo' hoặc tải lại trang Zalo.",
       1, true},
      // case matters
      {"NỘI DUNG TRỐNG", 0, true},
      {"không tìm thấy ảnh", 0, true},
      {"db: database is locked", 1, true},
      {"bridge channel closed", 0, true},
      {"eval failed: view gone", 0, true},
      {"đọc ảnh /tmp/a.png: No such file or directory", 0, true},
      // the third failure is final whatever the text
      {"bridge channel closed", 2, false},
      {"bridge channel closed", 5, false},
  };
  for (const auto& c : cases) {
    records::Job job;
    job.attempts = c.attempts;
    // Each case gets its own script with one draw, 97, so an expected retry lands at exactly
    // 1'000'000 + 97. The recorded draws then show that one number was asked for, between 60 and
    // 120.
    support::ScriptedRandom rng;
    rng.push(97);
    auto got = scheduler::classify_failure(job, c.error, 1'000'000, rng);
    EXPECT_EQ(got.retry, c.retry) << c.error << " / attempts " << c.attempts;
    if (c.retry) {
      EXPECT_EQ(got.retry_at, 1'000'097) << c.error;
      EXPECT_EQ(rng.draws(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{60, 120}}));
    }
  }
}

// No random source is passed here, so the delays are not scripted and only their range can be
// checked: from 500 + 60 to 500 + 120, both ends allowed.
TEST(Classify, RetryDelayStaysWithinOneToTwoMinutes) {
  records::Job job;
  for (int i = 0; i < 2000; ++i) {
    auto got = scheduler::classify_failure(job, "lỗi mạng", 500);
    ASSERT_TRUE(got.retry);
    ASSERT_GE(got.retry_at, 560);
    ASSERT_LE(got.retry_at, 620);
  }
}

// The page script must still produce every page text the classifier treats
// as final; a reworded error there would turn final failures into retries.
TEST(Classify, PageTextsOccurInTheBridgeScript) {
  const std::string_view script = page_scripts::find("zalo_bridge.js");
  // Stops here if the script is empty, since every search below would then fail and hide the real
  // cause.
  ASSERT_FALSE(script.empty());
  // The count is pinned, so adding or removing a page text fails here until the number is changed
  // too.
  EXPECT_EQ(std::size(scheduler::kFinalPageTexts), 8u);
  for (auto text : scheduler::kFinalPageTexts) {
    // In the script the text only has to occur somewhere, but among the final texts it must equal
    // a whole entry. A wording changed in one table and not in the other is caught by the second
    // check.
    EXPECT_NE(script.find(text), std::string_view::npos) << text;
    EXPECT_NE(std::find(std::begin(scheduler::kFinalTexts), std::end(scheduler::kFinalTexts), text),
              std::end(scheduler::kFinalTexts))
        << text;
  }
  EXPECT_EQ(std::size(scheduler::kFinalTexts), 12u);
  // And the errors that come after the send was pressed.
  for (auto text : scheduler::kAfterSendPageTexts) EXPECT_NE(script.find(text), std::string_view::npos) << text;
}

} // namespace
