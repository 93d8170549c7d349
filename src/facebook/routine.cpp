// The post-to-group routine.
#include "facebook/routine.hpp"

#include <utility>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "db/facebook.hpp"
#include "facebook/images.hpp"
#include "facebook/status.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "template/render.hpp"

namespace facebook {
namespace {

auto logger() { return runtime::log::get("facebook"); }

asio::awaitable<PostOutcome> call(lib::AppState& state, const std::string& account_id, std::string method,
                                  runtime::json params, std::uint64_t secs) {
  std::string id = account_id;
  const bridge::Timeout timeout = bridge::Timeout::seconds(secs);
  auto r = co_await bridge::call_page(state, std::move(id), std::move(method), std::move(params), timeout);
  co_return r;
}

// The group row's joined flag and privacy as the page showed them (errors
// dropped); nothing for a post without a group row.
void store_group(lib::AppState& state, const records::FbPost& post, std::optional<bool> joined,
                 const std::optional<std::string>& privacy) {
  if (!post.group_id) return;
  state.with_db([&](db::Connection& c) { (void)db::set_fb_group_flags(c, *post.group_id, joined, std::nullopt, privacy); });
}

runtime::json images_json(std::vector<ImagePayload> images) {
  runtime::json list = runtime::json::array();
  for (auto& img : images)
    list.push_back({{"b64", std::move(img.b64)}, {"mime", std::move(img.mime)}, {"name", std::move(img.name)}});
  return list;
}

} // namespace

asio::awaitable<PostOutcome> post_to_group(lib::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run, runtime::Random& rng) {
  // 1. images, read on the pool meant for blocking work (only a pointer is
  // captured: GCC 12 may destroy run_on's wrapper twice)
  auto read_images = [paths = &post.images] { return load_images(*paths); };
  auto images = co_await runtime::run_on(state.rt.blocking_executor(), std::move(read_images));
  if (!images) co_return std::unexpected(std::move(images.error()));

  // 2. text
  const std::string text = template_::render_message(post.text, post.group_name, rng);

  // 3. readiness
  auto ready = co_await wait_page_ready(state, account);
  if (!ready) co_return std::unexpected(ready.error() + std::string(kStepReady));
  runtime::json current = std::move(*ready);
  const auto page_profile = text_field(current, "fbProfileId");
  const std::string page_name = text_field(current, "fbName").value_or("?");

  // 4. identity
  if (post.profile_id && page_profile && *post.profile_id != *page_profile) {
    const std::string target = post.profile_name.value_or("");
    logger()->info("fb post {}: switching profile {} -> {}", post.id, page_name, target);
    auto switched = co_await switch_profile(state, account.id, target);
    if (!switched)
      co_return std::unexpected(fmt::format(
          "Facebook đang dùng hồ sơ \"{}\" nhưng bài này được lên lịch dưới \"{}\" và không tự chuyển hồ sơ được "
          "({}). Mở tab Facebook, chuyển hồ sơ bằng tay; bài sẽ tự chạy lại sau 30 phút hoặc khi bạn bấm Đăng "
          "ngay\n• bước: chuyển hồ sơ",
          page_name, target, switched.error()));
    const auto reported = text_field(*switched, "fbProfileId");
    if (reported != post.profile_id)
      co_return std::unexpected(fmt::format(
          "Đã chuyển sang \"{}\" nhưng Facebook báo hồ sơ id {} thay vì {}; đọc lại danh sách nhóm dưới hồ sơ này "
          "rồi lên lịch lại\n• bước: chuyển hồ sơ",
          target, reported.value_or("?"), *post.profile_id));
    current = std::move(*switched);
  }

  // 5. the group page
  auto opened = co_await navigate_tab(state, account.id, post.group_url);
  if (!opened) co_return std::unexpected(fmt::format("{}\n• bước: mở trang nhóm {}", opened.error(), post.group_url));

  // 6-7. what the group allows
  runtime::json no_params = nullptr; // locals, not temporaries inside the awaited calls
  std::string group_method = "groupState";
  auto group = co_await call(state, account.id, std::move(group_method), no_params, 20);
  if (!group) co_return std::unexpected(group.error() + std::string(kStepGroupState));
  const std::string privacy = text_field(*group, "privacy").value_or("unknown");
  const bool joined = flag(*group, "joined");
  store_group(state, post, joined, privacy);

  // 8-9. decide, join when allowed
  if (flag(*group, "unavailable")) co_return std::unexpected(std::string(kSkipUnavailable));
  if (flag(*group, "pending")) co_return std::unexpected(std::string(kSkipJoinPending));
  if (!joined) {
    if (privacy == "private") co_return std::unexpected(std::string(kSkipPrivate));
    if (dry_run) co_return std::unexpected(std::string(kSkipDryNotJoined));
    std::string join_method = "joinGroup";
    auto join = co_await call(state, account.id, std::move(join_method), no_params, 60);
    if (!join) co_return std::unexpected(join.error() + std::string(kStepJoin));
    const std::string answer = join->is_string() ? join->get<std::string>() : "failed";
    if (answer == "pending") co_return std::unexpected(std::string(kSkipJoinPending));
    if (answer == "questions") co_return std::unexpected(std::string(kSkipQuestions));
    if (answer != "joined") co_return std::unexpected(std::string(kSkipJoinFailed));
    store_group(state, post, true, std::nullopt);
    const std::uint64_t pause = join_pause_ms(rng);
    co_await state.sleeper.sleep_ms(pause);
  }

  // 10. post
  runtime::json params = runtime::json::object();
  params["text"] = text;
  params["images"] = images_json(std::move(*images));
  params["dryRun"] = dry_run;
  params["profileUrl"] = current.is_object() && current.contains("fbProfileUrl") ? current["fbProfileUrl"]
                                                                                 : runtime::json(nullptr);
  if (post.profile_name) params["profileName"] = *post.profile_name;
  else if (auto n = text_field(current, "fbName")) params["profileName"] = *n;
  else params["profileName"] = nullptr;
  std::string post_method = "createPost";
  auto reply = co_await call(state, account.id, std::move(post_method), std::move(params), 180);
  co_return reply;
}

asio::awaitable<PostOutcome> post_to_group(lib::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run) {
  auto r = co_await post_to_group(state, std::move(account), std::move(post), dry_run, runtime::thread_random());
  co_return r;
}

PostRoutine default_post_routine() {
  return [](lib::AppState& s, records::Account a, records::FbPost p, bool dry) {
    return post_to_group(s, std::move(a), std::move(p), dry);
  };
}

} // namespace facebook
