// Handlers of the messaging commands: jobs and batches, templates and the
// preview, contacts, phone lists and members files.
#include <unordered_map>

#include "accounts/accounts.hpp"
#include "contacts/contacts.hpp"
#include "db/templates.hpp"
#include "friends/members_file.hpp"
#include "jobs/jobs.hpp"
#include "lib/command.hpp"
#include "lib/messaging.hpp"
#include "app/state.hpp"
#include "phones/phones.hpp"
#include "records/json_text.hpp"
#include "records/replies.hpp"
#include "records/rows.hpp"
#include "runtime/async.hpp"
#include "templates/templates.hpp"

namespace lib {
namespace {

using runtime::ojson;

// The long lists (contacts, jobs, the jobs of one add_jobs) are written
// straight to JSON text; the bytes are those of the tree writer.
template <class T>
CmdResult rows_text(Call& c, runtime::Result<std::vector<T>> r) {
  // On failure c.answer_text is left untouched, so the error is the only answer.
  if (!r) return std::unexpected(std::move(r.error()));
  // The text goes into the Call and the function returns null, so a caller has to look at
  // answer_text before it takes that null for the reply.
  c.answer_text = records::json_text(*r);
  return nullptr;
}

// Turns a count into the reply for the job, batch, contact and template commands that change rows.
// A count of 0 comes back as a normal success, so the caller has to check it to learn that nothing
// matched.
CmdResult number(runtime::Result<std::uint64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(*r);
}

// ---- jobs and batches
CmdResult add_jobs(Call& c) {
  auto& a = c.args;
  // Eleven arguments fill the request by position; only 0 to 2 (account, targets, text) are
  // required. The rest stay empty optionals when missing, so a call with three arguments leaves
  // timing, repeats, images and batch name to jobs::add_jobs.
  jobs::AddJobsArgs req;
  req.account_id = a.take<std::string>(0);
  req.targets = a.take<std::vector<records::NewJobTarget>>(1);
  req.text = a.take<std::string>(2);
  req.run_at = a.take_opt<std::int64_t>(3);
  req.gap_secs = a.take_opt<std::int64_t>(4);
  req.images = a.take_opt<std::vector<std::string>>(5);
  req.repeat = a.take_opt<std::int64_t>(6);
  req.repeat_every_secs = a.take_opt<std::int64_t>(7);
  // This is a list of round start times, while repeat and repeat_every_secs describe rounds by
  // count and distance. All three are passed on as given, and which one wins is decided in
  // jobs::add_jobs.
  req.round_starts = a.take_opt<std::vector<std::int64_t>>(8);
  req.split_images = a.take_opt<bool>(9);
  req.batch_name = a.take_opt<std::string>(10);
  // The clock and the random source are passed in, so every time in one call is worked out from a
  // single "now". The created jobs are answered as text, because one call can create very many.
  return rows_text(c, jobs::add_jobs(c.state.db, c.state.app, req, c.state.now_secs(), runtime::thread_random()));
}

CmdResult list_jobs(Call& c) {
  // The three filters are optional and are read by position, so the open evaluation order of
  // function arguments does not matter. The result is JSON text already and skips rows_text, which
  // would need a vector of records.
  auto text = jobs::list_jobs_json(c.state.db, c.args.take_opt<std::string>(0), c.args.take_opt<std::string>(1),
                                   c.args.take_opt<std::int64_t>(2));
  if (!text) return std::unexpected(std::move(text.error()));
  c.answer_text = std::move(*text);
  return nullptr;
}
// Takes one id, while delete_jobs and run_jobs_now take a list. The job calls that change rows get
// state.app besides the database; the ones that only read, such as count_jobs, do not.
CmdResult cancel_job(Call& c) { return number(jobs::cancel_job(c.state.db, c.state.app, c.args.get<std::string>(0))); }
CmdResult delete_job(Call& c) { return number(jobs::delete_job(c.state.db, c.state.app, c.args.get<std::string>(0))); }
CmdResult delete_jobs(Call& c) {
  return number(jobs::delete_jobs(c.state.db, c.state.app, c.args.get<std::vector<std::string>>(0)));
}
// All three filters are optional and the call may come with no arguments at all. They go on as
// empty optionals, so nothing here narrows what is cleared.
CmdResult clear_jobs(Call& c) {
  return number(jobs::clear_jobs(c.state.db, c.state.app, c.args.take_opt<std::string>(0),
                                 c.args.take_opt<std::string>(1), c.args.take_opt<std::string>(2)));
}
CmdResult count_jobs(Call& c) {
  auto r = jobs::count_jobs(c.state.db, c.args.get<std::string>(0));
  if (!r) return std::unexpected(std::move(r.error()));
  ojson o = ojson::object();
  // The object is written by hand because the keys are part of the reply: at_page goes out as
  // atPage and next_run_at as nextRunAt. Renaming a struct member does not change them.
  o["total"] = r->total;
  o["pending"] = r->pending;
  o["running"] = r->running;
  o["atPage"] = r->at_page;
  o["done"] = r->done;
  o["failed"] = r->failed;
  o["cancelled"] = r->cancelled;
  // The key is always present. With next_run_at holding 500 the reply has 500; with it empty the
  // reply has null. Both branches are spelled as ojson because the conditional operator needs one
  // common type.
  o["nextRunAt"] = r->next_run_at ? ojson(*r->next_run_at) : ojson(nullptr);
  return o;
}
CmdResult run_jobs_now(Call& c) {
  // The current time is passed along with the ids, so all jobs of one call are handled with the
  // same moment.
  return number(jobs::run_jobs_now(c.state.db, c.state.app, c.args.get<std::vector<std::string>>(0),
                                   c.state.now_secs()));
}
CmdResult list_batches(Call& c) {
  return rows(jobs::list_batches(c.state.db, c.args.take_opt<std::string>(0), c.args.take_opt<std::int64_t>(1)));
}
CmdResult rename_batch(Call& c) {
  auto r = jobs::rename_batch(c.state.db, c.state.app, c.args.get<std::string>(0), c.args.get<std::string>(1));
  // A rename has no value to report, so success is null and a failure is the error string.
  if (!r) return std::unexpected(std::move(r.error()));
  return ojson(nullptr);
}
CmdResult cancel_batch(Call& c) {
  return number(jobs::cancel_batch(c.state.db, c.state.app, c.args.get<std::string>(0)));
}
CmdResult retry_batch(Call& c) {
  // Like run_jobs_now, a retry gets the current time; cancel_batch and delete_batch do not need
  // it.
  return number(jobs::retry_batch(c.state.db, c.state.app, c.args.get<std::string>(0), c.state.now_secs()));
}
CmdResult delete_batch(Call& c) {
  return number(jobs::delete_batch(c.state.db, c.state.app, c.args.get<std::string>(0)));
}

// ---- contacts
CmdResult list_contacts(Call& c) {
  // The account is required and the second string is an optional filter. As in list_jobs, the text
  // is finished when it arrives and is moved into the Call.
  auto text = contacts::list_contacts_json(c.state.db, c.args.get<std::string>(0), c.args.take_opt<std::string>(1));
  if (!text) return std::unexpected(std::move(text.error()));
  c.answer_text = std::move(*text);
  return nullptr;
}
CmdResult set_contacts_tag(Call& c) {
  // The last flag goes on together with the tag, so one command can serve both directions for the
  // listed contacts.
  return number(contacts::set_contacts_tag(c.state.db, c.args.get<std::string>(0),
                                           c.args.get<std::vector<std::string>>(1), c.args.get<std::string>(2),
                                           c.args.get<bool>(3)));
}
CmdResult set_contacts_excluded(Call& c) {
  return number(contacts::set_contacts_excluded(c.state.db, c.args.get<std::string>(0),
                                                c.args.get<std::vector<std::string>>(1), c.args.get<bool>(2)));
}
asio::awaitable<CmdResult> sync_contacts(Call& c) {
  co_return rows(co_await contacts::sync_contacts(c.state, c.args.get<std::string>(0)));
}
asio::awaitable<CmdResult> refresh_threads(Call& c) {
  co_return rows(co_await contacts::refresh_threads(c.state, c.args.get<std::string>(0)));
}

// ---- phone lists and members files: read on the blocking pool
asio::awaitable<CmdResult> import_phone_targets(Call& c) {
  std::string path = c.args.take<std::string>(0);
  // The path is captured by reference and lives in the coroutine frame, which stays in place until
  // the read is done.
  auto read = [&path] { return phones::import_phone_targets(path); };
  auto r = co_await runtime::run_on(c.state.rt.blocking_executor(), std::move(read));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // Set only after the error check, and on the coroutine's side, so the pool thread never writes
  // to the Call.
  c.answer_text = std::move(*r);
  co_return nullptr;
}
asio::awaitable<CmdResult> import_member_targets(Call& c) {
  std::string path = c.args.take<std::string>(0);
  // The return type is written out because the two returns have different types, an unexpected
  // error and a JSON array, and a lambda cannot deduce one type from both. The array is also built
  // inside the lambda, so converting a long member list stays on the pool as well. A file without
  // members gives [].
  auto read = [&path]() -> CmdResult {
    auto r = friends::import_member_targets(path);
    if (!r) return std::unexpected(std::move(r.error()));
    ojson out = ojson::array();
    for (const auto& t : *r) out.push_back(records::to_json(t));
    return out;
  };
  // The closure already returns a CmdResult, so it is handed on as it is, error or value.
  co_return co_await runtime::run_on(c.state.rt.blocking_executor(), std::move(read));
}

// ---- templates
CmdResult list_templates(Call& c) { return rows(templates::list_templates(c.state.db, c.args.get<std::string>(0))); }
CmdResult save_template(Call& c) {
  templates::SaveTemplate req;
  req.account_id = c.args.take<std::string>(0);
  // Optional, so templates::save_template can tell a call without an id from one that names a
  // template.
  req.id = c.args.take_opt<std::string>(1);
  req.name = c.args.take<std::string>(2);
  req.text = c.args.take<std::string>(3);
  req.images = c.args.take_opt<std::vector<std::string>>(4);
  req.split_images = c.args.take_opt<bool>(5);
  // Passed as a named object, not moved, so req stays intact until the save returns. The reply is
  // the stored record as the save reports it.
  auto r = templates::save_template(c.state.db, c.state.app, req, c.state.now_secs());
  if (!r) return std::unexpected(std::move(r.error()));
  return records::to_json(*r);
}
CmdResult delete_template(Call& c) {
  return number(templates::delete_template(c.state.db, c.state.app, c.args.get<std::string>(0)));
}
CmdResult render_preview(Call& c) {
  // Works on the two strings from the caller, with no database access, so text that was never
  // saved can be previewed. The random source and the time are inputs because the rendered text
  // may depend on them.
  return ojson(templates::render_preview(c.args.get<std::string>(0), c.args.get<std::string>(1),
                                         runtime::thread_random(), c.state.now_secs()));
}

} // namespace

// Only refresh_threads, sync_contacts and the two file imports are coroutines and use the async
// slot; all other rows are sync. Putting a handler in the wrong slot does not compile. An unlisted
// name gives a default Handlers.
Handlers messaging_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"add_jobs", {.sync = add_jobs}},
      {"list_jobs", {.sync = list_jobs}},
      {"cancel_job", {.sync = cancel_job}},
      {"delete_job", {.sync = delete_job}},
      {"delete_jobs", {.sync = delete_jobs}},
      {"clear_jobs", {.sync = clear_jobs}},
      {"count_jobs", {.sync = count_jobs}},
      {"run_jobs_now", {.sync = run_jobs_now}},
      {"list_batches", {.sync = list_batches}},
      {"rename_batch", {.sync = rename_batch}},
      {"cancel_batch", {.sync = cancel_batch}},
      {"retry_batch", {.sync = retry_batch}},
      {"delete_batch", {.sync = delete_batch}},
      {"list_contacts", {.sync = list_contacts}},
      {"set_contacts_tag", {.sync = set_contacts_tag}},
      {"set_contacts_excluded", {.sync = set_contacts_excluded}},
      {"refresh_threads", {.async = refresh_threads}},
      {"sync_contacts", {.async = sync_contacts}},
      {"import_phone_targets", {.async = import_phone_targets}},
      {"import_member_targets", {.async = import_member_targets}},
      {"list_templates", {.sync = list_templates}},
      {"save_template", {.sync = save_template}},
      {"delete_template", {.sync = delete_template}},
      {"render_preview", {.sync = render_preview}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

// Adds three hooks to the shared set so that the accounts code can reach templates and contacts
// through it. It starts from the current set, so the Facebook status hook stays if it was
// installed earlier.
void install_messaging_hooks() {
  auto h = accounts::page_hooks();
  h.push_quick_replies = [](AppState& state, const std::string& account_id) {
    templates::push_quick_replies(state.db, state.app, account_id);
  };
  // The return type is given explicitly, since nullopt and the rendered string would otherwise be
  // deduced as two different types.
  h.render_quick_reply = [](AppState& state, const std::string& account_id, const std::string& template_id,
                            const std::string& thread) -> std::optional<std::string> {
    // The lookup uses both the account id and the template id, so the account is part of the
    // search. The lambda's references are used during the with_db call.
    auto t = state.with_db([&](db::Connection& c) { return db::get_template(c, account_id, template_id); });
    // Two layers are checked: !t means the query failed, !*t means it worked but found no
    // template. The hook's caller sees an empty optional in both cases and cannot tell them apart.
    if (!t || !*t) return std::nullopt;
    // Rendering happens after with_db has returned, so the connection is not held while the text
    // is built. The thread string serves as the name put into the template.
    return templates::render_for_name(**t, thread);
  };
  h.start_contact_sync = [](AppState& state, const std::string& account_id) {
    contacts::start_auto_sync(state, account_id);
  };
  // Nothing takes effect before this call: until then the lambdas exist only in the local copy h.
  accounts::set_page_hooks(std::move(h));
}

} // namespace lib
