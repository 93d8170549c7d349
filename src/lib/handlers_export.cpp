// Handlers of the conversation and member export commands.
#include <unordered_map>

#include "export_cmd/export_cmd.hpp"
#include "lib/command.hpp"
#include "app/state.hpp"
#include "records/payloads.hpp"
#include "records/replies.hpp"

namespace lib {
namespace {

using runtime::ojson;

// Arguments go into plain locals before each co_await (no temporaries in a
// co_await expression with g++ 12).

asio::awaitable<CmdResult> export_conversation(Call& c) {
  // The request is filled completely before the co_await and then moved into the export, so
  // nothing here may read req afterwards.
  export_cmd::ConversationRequest req;
  req.account_id = c.args.take<std::string>(0);
  req.target_id = c.args.take<std::string>(1);
  req.target_name = c.args.take<std::string>(2);
  req.out_dir = c.args.take<std::string>(3);
  // Stays optional: without argument 4 the export gets no limit value, and it decides what that
  // means.
  req.max_messages = c.args.take_opt<std::int64_t>(4);
  // The default is settled here: a call with four or five arguments exports with with_images
  // false.
  req.with_images = c.args.take_opt<bool>(5).value_or(false);
  auto r = co_await export_cmd::export_conversation(c.state, std::move(req));
  // A failure travels as its error string, moved into the CmdResult. Only after this check may *r
  // be read.
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return records::to_json(*r);
}

asio::awaitable<CmdResult> export_group_members(Call& c) {
  export_cmd::MembersRequest req;
  req.account_id = c.args.take<std::string>(0);
  req.target_id = c.args.take<std::string>(1);
  req.target_name = c.args.take<std::string>(2);
  req.out_dir = c.args.take<std::string>(3);
  // Unlike with_images above, this flag stays optional, so export_cmd::export_group_members can
  // tell a missing argument from an explicit false.
  req.with_ids = c.args.take_opt<bool>(4);
  auto r = co_await export_cmd::export_group_members(c.state, std::move(req));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return records::to_json(*r);
}

asio::awaitable<CmdResult> list_group_members(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  std::string group_id = c.args.take<std::string>(1);
  std::string group_name = c.args.take<std::string>(2);
  auto r = co_await export_cmd::list_group_members(c.state, std::move(account_id), std::move(group_id),
                                                    std::move(group_name));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // Starting from an array and not from a default value makes a group without members answer []
  // where an untouched JSON value would be null.
  ojson out = ojson::array();
  for (const auto& m : *r) out.push_back(records::to_json(m));
  co_return out;
}

// The cancel call gives back nothing to test, so the answer is JSON null whenever it returns
// normally. It does not tell the caller whether an export was running.
asio::awaitable<CmdResult> cancel_members_export(Call& c) {
  std::string account_id = c.args.take<std::string>(0);
  co_await export_cmd::cancel_members_export(c.state, std::move(account_id));
  co_return ojson(nullptr);
}

} // namespace

// The four rows all use the async slot, since each handler here is a coroutine. A name outside the
// table gives a default Handlers.
Handlers export_handlers_for(std::string_view name) {
  static const std::unordered_map<std::string_view, Handlers> built = {
      {"export_conversation", {.async = export_conversation}},
      {"export_group_members", {.async = export_group_members}},
      {"list_group_members", {.async = list_group_members}},
      {"cancel_members_export", {.async = cancel_members_export}},
  };
  auto it = built.find(name);
  return it == built.end() ? Handlers{} : it->second;
}

} // namespace lib
