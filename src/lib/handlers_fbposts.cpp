// Handlers of the Facebook post commands (queue, immediate post), of the
// profile and window commands, and of the group commands that drive the page
// (sync, search, enrich, leave; they get the page-status steps from here);
// the router hook for Facebook page status; the post scheduler's start.
#include <unordered_map>

#include "accounts/accounts.hpp"
#include "facebook/create_post.hpp"
#include "facebook/groups.hpp"
#include "facebook/post_scheduler.hpp"
#include "facebook/posts.hpp"
#include "facebook/profiles.hpp"
#include "facebook/status.hpp"
#include "lib/fbposts.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"

namespace lib {
namespace {

using runtime::ojson;

// Shared ending for the commands whose result is one integer: an error string becomes the
// command's error, a value becomes a bare JSON number. A count of 0 is a success and is answered
// as 0.
CmdResult number(std::expected<std::int64_t, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(*r);
}

// Page answers arrive as runtime::json, while handlers answer with the ordered kind, so a success
// is converted by to_ordered. Errors pass through unchanged.
CmdResult page_answer(facebook::PageAnswer r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return runtime::to_ordered(*r);
}

// ---- the post queue (synchronous)
CmdResult fb_list_posts(Call& c) {
  return rows(facebook::fb_list_posts(c.state, c.args.get<std::string>(0), c.args.take_opt<std::int64_t>(1)));
}

CmdResult fb_schedule_posts(Call& c) {
  // Argument 1 lists the groups and argument 3 the images, both as string vectors, so swapping the
  // two positions would still compile.
  facebook::SchedulePosts req;
  req.account_id = c.args.take<std::string>(0);
  req.group_ids = c.args.take<std::vector<std::string>>(1);
  req.text = c.args.take<std::string>(2);
  req.images = c.args.take<std::vector<std::string>>(3);
  // The start, gap and jitter stay optional here; their defaults and limits are left to
  // facebook::fb_schedule_posts.
  req.start_at = c.args.take_opt<std::int64_t>(4);
  req.gap_min = c.args.take_opt<std::int64_t>(5);
  req.jitter_min = c.args.take_opt<std::int64_t>(6);
  // The random source is handed in as an argument, so the scheduling code does not pick its own.
  return rows(facebook::fb_schedule_posts(c.state, req, runtime::thread_random()));
}

// This handler and the two after it take one string, argument 0, and share number() for the reply.
CmdResult fb_post_now(Call& c) { return number(facebook::fb_post_now(c.state, c.args.get<std::string>(0))); }
CmdResult fb_cancel_post(Call& c) { return number(facebook::fb_cancel_post(c.state, c.args.get<std::string>(0))); }
CmdResult fb_delete_post(Call& c) { return number(facebook::fb_delete_post(c.state, c.args.get<std::string>(0))); }

CmdResult fb_scheduler_info(Call& c) {
  return records::to_json(facebook::fb_scheduler_info(c.state, c.args.get<std::string>(0)));
}

// ---- page commands (asynchronous); arguments go into locals first
asio::awaitable<CmdResult> fb_create_post(Call& c) {
  facebook::CreatePost req;
  req.account_id = c.args.take<std::string>(0);
  req.group_id = c.args.take<std::string>(1);
  req.text = c.args.take<std::string>(2);
  req.images = c.args.take<std::vector<std::string>>(3);
  // A missing flag means false: a call with four arguments is a real post, and a trial run has to
  // pass true as argument 4.
  req.dry_run = c.args.take_opt<bool>(4).value_or(false);
  auto r = co_await facebook::fb_create_post(c.state, std::move(req));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return records::to_json(*r);
}

asio::awaitable<CmdResult> fb_list_profiles(Call& c) {
  auto id = c.args.take<std::string>(0);
  // The await result gets a name before page_answer sees it, in keeping with the rule that no
  // temporaries sit inside a co_await expression.
  auto r = co_await facebook::fb_list_profiles(c.state, std::move(id));
  co_return page_answer(std::move(r));
}

asio::awaitable<CmdResult> fb_switch_profile(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto name = c.args.take<std::string>(1);
  auto r = co_await facebook::fb_switch_profile(c.state, std::move(id), std::move(name));
  co_return page_answer(std::move(r));
}

asio::awaitable<CmdResult> reload_account_window(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto r = co_await facebook::reload_account_window(c.state, std::move(id));
  co_return page_answer(std::move(r));
}

// ---- group commands that drive the page
asio::awaitable<runtime::Result<runtime::json>> wait_ready_step(AppState& state, const records::Account& account) {
  // The account comes in by reference, and a coroutine frame stores just that reference. The copy
  // gives the frame its own record to move into wait_page_ready, so the caller's account is left
  // as it was. The reference itself must still be valid when the body first runs.
  records::Account copy = account;
  auto r = co_await facebook::wait_page_ready(state, std::move(copy));
  co_return r;
}

// Bundles the three page operations that the group functions call back: wait until the page is
// ready, navigate the tab, and ask whether the user has to act. Passing them as pointers lets
// those functions use the page code without naming it. All three are set, and they hold no state,
// so a fresh bundle for each command costs next to nothing.
facebook::GroupPageSteps page_steps() {
  facebook::GroupPageSteps steps;
  steps.wait_ready = &wait_ready_step;
  steps.navigate = &facebook::navigate_tab_checked;
  steps.needs_user = &facebook::needs_user_action;
  return steps;
}

asio::awaitable<CmdResult> fb_sync_groups(Call& c) {
  auto id = c.args.take<std::string>(0);
  // A named local lives in the coroutine frame until the command ends, so steps stays valid
  // through the whole await, even where the callee keeps a reference to it. The search, enrich and
  // leave handlers do the same.
  const facebook::GroupPageSteps steps = page_steps();
  auto r = co_await facebook::sync_groups(c.state, std::move(id), steps);
  // rows() gets the whole result, failure included, so there is no separate error check here.
  co_return rows(std::move(r));
}

asio::awaitable<CmdResult> fb_search_groups(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto keyword = c.args.take<std::string>(1);
  // Without argument 2 the limit stays empty, and facebook::search_groups chooses how many to look
  // for.
  auto limit = c.args.take_opt<std::int64_t>(2);
  const facebook::GroupPageSteps steps = page_steps();
  auto r = co_await facebook::search_groups(c.state, std::move(id), std::move(keyword), limit, steps);
  co_return rows(std::move(r));
}

asio::awaitable<CmdResult> fb_enrich_groups(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto ids = c.args.take<std::vector<std::string>>(1);
  const facebook::GroupPageSteps steps = page_steps();
  auto r = co_await facebook::enrich_groups(c.state, std::move(id), std::move(ids), steps);
  // The answer is a single number and not the list of changed groups.
  co_return number(std::move(r));
}

asio::awaitable<CmdResult> fb_leave_group(Call& c) {
  auto id = c.args.take<std::string>(0);
  auto group = c.args.take<std::string>(1);
  // As with fb_create_post, leaving the flag out means the real action: two arguments leave the
  // group, and a trial needs true as the third.
  const bool dry = c.args.take_opt<bool>(2).value_or(false);
  const facebook::GroupPageSteps steps = page_steps();
  auto r = co_await facebook::leave_group(c.state, std::move(id), std::move(group), dry, steps);
  co_return page_answer(std::move(r));
}

} // namespace

// Queue commands sit in the sync slot, and those that wait on the page in the async slot. A name
// that is not listed gives a default Handlers.
Handlers fbposts_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"fb_list_posts", {.sync = fb_list_posts}},
      {"fb_schedule_posts", {.sync = fb_schedule_posts}},
      {"fb_post_now", {.sync = fb_post_now}},
      {"fb_cancel_post", {.sync = fb_cancel_post}},
      {"fb_delete_post", {.sync = fb_delete_post}},
      {"fb_scheduler_info", {.sync = fb_scheduler_info}},
      {"fb_create_post", {.async = fb_create_post}},
      {"fb_list_profiles", {.async = fb_list_profiles}},
      {"fb_switch_profile", {.async = fb_switch_profile}},
      {"reload_account_window", {.async = reload_account_window}},
      {"fb_sync_groups", {.async = fb_sync_groups}},
      {"fb_search_groups", {.async = fb_search_groups}},
      {"fb_enrich_groups", {.async = fb_enrich_groups}},
      {"fb_leave_group", {.async = fb_leave_group}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

void install_fbposts_hooks() {
  // Hooks are changed by reading the current set, replacing one member and writing the set back.
  // That keeps what install_messaging_hooks has set, in whichever order the two run. Building a
  // new set here would drop the other hooks. The two must not overlap in time, as the later write
  // would then win.
  auto h = accounts::page_hooks();
  // The lambda captures nothing and gets the state with each call, so it stays valid for as long
  // as the hook is installed.
  h.apply_facebook_status = [](AppState& state, const std::string& account_id, const runtime::json& payload) {
    facebook::apply_page_status(state, account_id, payload);
  };
  accounts::set_page_hooks(std::move(h));
}

// Starts the scheduler loop as a task of its own on the state's main executor. Each call spawns
// another loop, so it belongs in start-up and should run once per state.
void start_fbposts_background(const std::shared_ptr<AppState>& state) {
  runtime::spawn(state->rt.executor(), facebook::post_scheduler_loop(state), "post_scheduler_loop");
}

} // namespace lib
