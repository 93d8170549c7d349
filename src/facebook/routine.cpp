// The post-to-group routine.
#include "facebook/routine.hpp"

#include <utility>

#include <fmt/format.h>

#include "accounts/readiness.hpp"
#include "bridge/bridge.hpp"
#include "db/clock.hpp"
#include "db/facebook.hpp"
#include "facebook/images.hpp"
#include "facebook/status.hpp"
#include "runtime/async.hpp"
#include "runtime/log.hpp"
#include "scheduler/send_status.hpp"
#include "settings/settings.hpp"
#include "template/render.hpp"

namespace facebook {
namespace {

auto logger() { return runtime::log::get("facebook"); }

using CheckedCall = std::expected<runtime::json, bridge::CallError>;

asio::awaitable<CheckedCall> call(app::AppState& state, const bridge::For& work, std::string method,
                                  runtime::json params, std::uint64_t secs) {
  bridge::For call_for = work;
  const bridge::Timeout timeout = bridge::Timeout::seconds(secs);
  auto r = co_await bridge::call_page_checked(state, std::move(call_for), std::move(method), std::move(params), timeout);
  co_return r;
}

// The failure of a step before the post is submitted: the step's text with
// its note; a page that did not answer in time is an ordinary failure.
std::unexpected<PostError> step_failed(std::string text, bool no_answer) {
  return std::unexpected(PostError{std::move(text), no_answer ? PostFailure::no_answer : PostFailure::by_text});
}
std::unexpected<PostError> step_failed(const bridge::CallError& e, std::string_view note) {
  return step_failed(e.text + std::string(note), e.kind == bridge::CallFailure::timeout);
}

// The steps of "createPost" from the click on "Đăng" on (the page's step line
// of its error): the post may be in the group.
constexpr std::string_view kAfterClickSteps[] = {
    "\n• bước: bấm Đăng, chờ hộp soạn đóng\n",
    "\n• bước: tìm bài vừa đăng\n",
};

// The outcome of "createPost". A call that got no answer may have posted
// (the page goes on after the core stops waiting), and so may one that failed
// after the click: either is final, with a text telling the user to look. A
// dry run never clicks "Đăng": its failures are the page's or the bridge's
// own texts.
PostOutcome post_outcome(CheckedCall reply, bool dry_run) {
  if (reply) return std::move(*reply);
  bridge::CallError& e = reply.error();
  if (dry_run) return std::unexpected(PostError{std::move(e.text)});
  bool may_be_posted = e.kind == bridge::CallFailure::timeout || e.kind == bridge::CallFailure::closed;
  if (e.kind == bridge::CallFailure::page)
    for (auto step : kAfterClickSteps)
      if (e.text.find(step) != std::string::npos) may_be_posted = true;
  if (!may_be_posted) return std::unexpected(PostError{std::move(e.text)});
  return std::unexpected(PostError{fmt::format("{}\n{}", kMayBePosted, e.text), PostFailure::final});
}

// The group row's joined flag and privacy as the page showed them (errors
// dropped); nothing for a post without a group row.
void store_group(app::AppState& state, const records::FbPost& post, std::optional<bool> joined,
                 const std::optional<std::string>& privacy) {
  if (!post.group_id) return;
  state.with_db([&](db::Connection& c) { (void)db::set_fb_group_flags(c, *post.group_id, joined, std::nullopt, privacy); });
}

// The question of every page call of a post's run (bridge::For), asked
// before each step that acts on the page (readiness, a profile switch, the
// group page, a join, the post): the row is still this run's (in posting,
// not yet handed to the page: not cancelled, deleted or queued again
// meanwhile) and, in a scheduled run, the account may post now by the rule
// of the pick (pause, quiet hours, the daily post cap), taken again at the
// time of the call. With `hand_over` (the post itself) the row is also
// marked as handed to the page in the same hold of the database.
bridge::StillWanted post_still_wanted(app::AppState& state, const records::FbPost& post, RunBy by, bool hand_over) {
  return [&state, id = post.id, account_id = post.account_id, by,
          hand_over](db::Connection& c) -> std::optional<bridge::Refusal> {
    auto r = db::guard([&]() -> std::optional<bridge::Refusal> {
      db::Tx tx(c);
      const std::int64_t now = state.now_secs();
      if (!db::take(db::fb_post_waits_for_page(c, id)))
        return bridge::Refusal{bridge::Refused::withdrawn, std::string(kPostWithdrawn)};
      if (by == RunBy::schedule) {
        // (the held texts are for the log only: the post's row keeps its own error)
        const auto status = scheduler::send_status(c, account_id, now);
        if (status.paused) return bridge::Refusal{bridge::Refused::held, "the account is paused"};
        if (status.quiet_now) return bridge::Refusal{bridge::Refused::held, "the account is in its quiet hours"};
        const std::int64_t cap = settings::load_account_settings(c, account_id).fb_daily_cap;
        if (cap > 0 && db::take(db::count_fb_posted_since(c, account_id, runtime::vn_day_start(now), id)) >= cap)
          return bridge::Refusal{bridge::Refused::held, "the account reached its daily post cap"};
      }
      if (hand_over && db::take(db::hand_fb_post_to_page(c, id, now)) == 0)
        return bridge::Refusal{bridge::Refused::withdrawn, std::string(kPostWithdrawn)};
      tx.commit();
      return std::nullopt;
    });
    // A database that cannot answer: the page is not asked, and the run
    // fails as any step would.
    if (!r) return bridge::Refusal{bridge::Refused::error, db::db_err(r.error())};
    return std::move(*r);
  };
}

// A refusal of the post's work, as the run's failure.
PostError refused(bridge::Refusal no) {
  switch (no.why) {
    case bridge::Refused::held: return PostError{std::move(no.text), PostFailure::held};
    case bridge::Refused::error: return PostError{std::move(no.text)};
    default: return PostError{std::move(no.text), PostFailure::withdrawn};
  }
}

runtime::json images_json(std::vector<ImagePayload> images) {
  runtime::json list = runtime::json::array();
  for (auto& img : images)
    list.push_back({{"b64", std::move(img.b64)}, {"mime", std::move(img.mime)}, {"name", std::move(img.name)}});
  return list;
}

} // namespace

asio::awaitable<PostOutcome> post_to_group(app::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run, runtime::Random& rng, RunBy by) {
  // 1. images, read on the pool meant for blocking work (only a pointer is
  // captured: GCC 12 may destroy run_on's wrapper twice)
  auto read_images = [paths = &post.images] { return load_images(*paths); };
  auto images = co_await runtime::run_on(state.rt.blocking_executor(), std::move(read_images));
  if (!images) co_return std::unexpected(PostError{std::move(images.error())});

  // 2. text
  const std::string text = template_::render_message(post.text, post.group_name, rng);

  // Every step below acts on the page for this post, and each asks first
  // whether the post is still wanted (a dry run stores no row: only its
  // account must still exist). A step that fails is asked once more, so that
  // a stop of the user ends the run as stopped, not as the step's failure.
  const bridge::StillWanted prepare = dry_run ? bridge::StillWanted{} : post_still_wanted(state, post, by, false);
  const bridge::For work{account.id, prepare};
  auto stopped = [&]() -> std::optional<PostError> {
    if (auto no = bridge::refusal(state, work)) return refused(std::move(*no));
    return std::nullopt;
  };

  // 3. readiness
  records::Account for_ready = account;
  auto ready = co_await wait_page_ready_checked(state, std::move(for_ready), prepare);
  if (!ready) {
    if (auto stop = stopped()) co_return std::unexpected(std::move(*stop));
    co_return std::unexpected(PostError{ready.error().text + std::string(kStepReady), PostFailure::not_ready});
  }
  accounts::page_was_ready(state, account.id);
  runtime::json current = std::move(*ready);
  const auto page_profile = text_field(current, "fbProfileId");
  const std::string page_name = text_field(current, "fbName").value_or("?");

  // 4. identity
  if (post.profile_id && page_profile && *post.profile_id != *page_profile) {
    const std::string target = post.profile_name.value_or("");
    logger()->info("fb post {}: switching profile {} -> {}", post.id, page_name, target);
    auto switched = co_await switch_profile(state, work, target);
    if (!switched) {
      if (auto stop = stopped()) co_return std::unexpected(std::move(*stop));
      co_return std::unexpected(PostError{fmt::format(
          "Facebook đang dùng hồ sơ \"{}\" nhưng bài này được lên lịch dưới \"{}\" và không tự chuyển hồ sơ được "
          "({}). Mở tab Facebook, chuyển hồ sơ bằng tay; bài sẽ tự chạy lại sau 30 phút hoặc khi bạn bấm Đăng "
          "ngay\n• bước: chuyển hồ sơ",
          page_name, target, switched.error())});
    }
    const auto reported = text_field(*switched, "fbProfileId");
    if (reported != post.profile_id)
      co_return std::unexpected(PostError{fmt::format(
          "Đã chuyển sang \"{}\" nhưng Facebook báo hồ sơ id {} thay vì {}; đọc lại danh sách nhóm dưới hồ sơ này "
          "rồi lên lịch lại\n• bước: chuyển hồ sơ",
          target, reported.value_or("?"), *post.profile_id)});
    current = std::move(*switched);
  }

  // 5. the group page
  auto opened = co_await navigate_tab_checked(state, work, post.group_url);
  if (!opened) {
    if (auto stop = stopped()) co_return std::unexpected(std::move(*stop));
    co_return step_failed(fmt::format("{}\n• bước: mở trang nhóm {}", opened.error().text, post.group_url),
                          opened.error().no_answer);
  }

  // 6-7. what the group allows
  runtime::json no_params = nullptr; // locals, not temporaries inside the awaited calls
  std::string group_method = "groupState";
  auto group = co_await call(state, work, std::move(group_method), no_params, 20);
  if (!group) {
    if (auto stop = stopped()) co_return std::unexpected(std::move(*stop));
    co_return step_failed(group.error(), kStepGroupState);
  }
  const std::string privacy = text_field(*group, "privacy").value_or("unknown");
  const bool joined = flag(*group, "joined");
  // A privacy the page could not read never replaces a known one: scheduling
  // leaves out private groups not joined by their stored privacy.
  store_group(state, post, joined,
              privacy == records::fb_group_privacy::kUnknown ? std::nullopt : std::optional<std::string>(privacy));

  // 8-9. decide, join when allowed
  auto skip = [](std::string_view text) { return std::unexpected(PostError{std::string(text)}); };
  if (flag(*group, "unavailable")) co_return skip(kSkipUnavailable);
  if (flag(*group, "pending")) co_return skip(kSkipJoinPending);
  if (!joined) {
    if (privacy == "private") co_return skip(kSkipPrivate);
    if (dry_run) co_return skip(kSkipDryNotJoined);
    std::string join_method = "joinGroup";
    auto join = co_await call(state, work, std::move(join_method), no_params, 60);
    if (!join) {
      if (auto stop = stopped()) co_return std::unexpected(std::move(*stop));
      co_return step_failed(join.error(), kStepJoin);
    }
    const std::string answer = join->is_string() ? join->get<std::string>() : "failed";
    if (answer == "pending") co_return skip(kSkipJoinPending);
    if (answer == "questions") co_return skip(kSkipQuestions);
    if (answer != "joined") co_return skip(kSkipJoinFailed);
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
  // The hand-over: the row is marked as at its page as the call is made,
  // unless the post was stopped (or, in a scheduled run, its account may not
  // post now) while the run waited; then the page is not asked.
  const bridge::For post_for{account.id, dry_run ? bridge::StillWanted{} : post_still_wanted(state, post, by, true)};
  std::string post_method = "createPost";
  auto reply = co_await call(state, post_for, std::move(post_method), std::move(params), 180);
  if (!reply && reply.error().kind == bridge::CallFailure::refused)
    co_return std::unexpected(refused(bridge::Refusal{reply.error().refused, std::move(reply.error().text)}));
  co_return post_outcome(std::move(reply), dry_run);
}

asio::awaitable<PostOutcome> post_to_group(app::AppState& state, records::Account account, records::FbPost post,
                                           bool dry_run) {
  auto r = co_await post_to_group(state, std::move(account), std::move(post), dry_run, runtime::thread_random());
  co_return r;
}

asio::awaitable<PostOutcome> run_post_routine(const PostRoutine& routine, app::AppState& state,
                                              records::Account account, records::FbPost post, bool dry_run) {
  const std::string post_id = post.id;
  std::string broke;
  try {
    auto r = co_await routine(state, std::move(account), std::move(post), dry_run);
    co_return r;
  } catch (const std::exception& e) {
    broke = e.what();
  } catch (...) {
    broke = "?";
  }
  logger()->error("fb post {}: the run broke down: {}", post_id, broke);
  co_return std::unexpected(PostError{unexpected_post_error(broke), PostFailure::final});
}

PostRoutine default_post_routine() {
  return [](app::AppState& s, records::Account a, records::FbPost p, bool dry) {
    return post_to_group(s, std::move(a), std::move(p), dry);
  };
}

PostRoutine scheduled_post_routine() {
  return [](app::AppState& s, records::Account a, records::FbPost p, bool dry) {
    return post_to_group(s, std::move(a), std::move(p), dry, runtime::thread_random(), RunBy::schedule);
  };
}

} // namespace facebook
