/*
 * Keeps an account's Facebook groups and its queue of group posts in SQLite. Groups are matched by
 * account and fb_id, and the synced_at stamp decides which joined ones a sync drops. Posts move
 * between statuses through UPDATEs whose WHERE clause names the statuses they may leave, so the
 * returned row count tells the caller whether the step took effect. Within posting, page_called_at
 * separates a post whose page was already asked to publish from one that can still be queued
 * again, and recovery at start relies on that. Row readers depend on the column order of the two
 * shared column lists.
 */
#include "db/facebook.hpp"

#include <fmt/format.h>

#include "db/clock.hpp"
#include "db/rows.hpp"
#include "runtime/random.hpp"

namespace db {

namespace {

// Indexes follow FB_GROUP_COLUMNS, counted from 0. A column added anywhere but at the end shifts
// the ones after it.
records::FbGroup read_group(const Stmt& s) {
  records::FbGroup g;
  g.id = s.text(0);
  g.account_id = s.text(1);
  g.fb_id = s.text(2);
  g.name = s.text(3);
  g.url = s.text(4);
  g.note = s.opt_text(5);
  g.synced_at = s.i64(6);
  g.last_posted_at = s.opt_i64(7);
  g.created_at = s.i64(8);
  g.privacy = s.text(9);
  g.joined = s.flag(10);
  g.source = s.text(11);
  g.members = s.opt_text(12);
  // Three states: a NULL in the column stays apart from a stored false.
  g.postable = s.opt_flag(13);
  g.profile_id = s.opt_text(14);
  return g;
}

// Indexes follow FB_POST_COLUMNS, counted from 0. Images are a string list kept as text in one
// column, the counterpart of string_list_json in insert_fb_post.
records::FbPost read_post(const Stmt& s) {
  records::FbPost p;
  p.id = s.text(0);
  p.account_id = s.text(1);
  p.group_id = s.opt_text(2);
  p.group_name = s.text(3);
  p.group_url = s.text(4);
  p.text = s.text(5);
  p.images = parse_string_list(s.text(6));
  p.status = s.text(7);
  p.post_url = s.opt_text(8);
  p.error = s.opt_text(9);
  p.created_at = s.i64(10);
  p.posted_at = s.opt_i64(11);
  p.run_at = s.i64(12);
  p.batch_id = s.opt_text(13);
  p.attempts = s.i64(14);
  p.profile_id = s.opt_text(15);
  p.profile_name = s.opt_text(16);
  return p;
}

void run_by_id(Connection& c, std::string_view sql, std::string_view id, std::int64_t value) {
  Stmt s(c, sql);
  s.bind(1, id).bind(2, value);
  s.run();
}

} // namespace

// ---- groups

Result<records::FbGroup> fb_group_from_row(const Stmt& row) {
  return guard([&] { return read_group(row); });
}

// Both the account and the id must match, so a group of another account is reported as not found.
Result<std::optional<records::FbGroup>> get_fb_group(Connection& c, std::string_view account_id,
                                                     std::string_view id) {
  return guard([&]() -> std::optional<records::FbGroup> {
    Stmt s(c, fmt::format("SELECT {} FROM fb_groups WHERE account_id = ?1 AND id = ?2", FB_GROUP_COLUMNS));
    s.bind(1, account_id).bind(2, id);
    return first(s, read_group);
  });
}

Result<std::vector<records::FbGroup>> list_fb_groups(Connection& c, std::string_view account_id) {
  return guard([&] {
    Stmt s(c, fmt::format("SELECT {} FROM fb_groups WHERE account_id = ?1 ORDER BY name COLLATE NOCASE",
                          FB_GROUP_COLUMNS));
    s.bind(1, account_id);
    return collect(s, read_group);
  });
}

// Stamps every listed group with one time and then deletes the joined rows with an older stamp.
// With now at 1000, a listed group gets 1000 and stays, and one last seen at 990 goes. The time
// must be read once, before the loop, or early groups could look stale by the end. An empty list
// therefore removes every older joined row in the profile's scope.
Result<FbSyncCounts> sync_joined_fb_groups(Connection& c, std::string_view account_id,
                                           const std::vector<records::PageGroup>& groups,
                                           const std::optional<std::string>& profile_id) {
  return guard([&] {
    const std::int64_t now = now_secs();
    FbSyncCounts out;
    // A group known from a search or an import becomes a joined one here, and so falls under the
    // delete of later syncs. Without a profile, COALESCE keeps the stored one.
    Stmt upd(c,
             "UPDATE fb_groups SET name = ?3, url = ?4, note = ?5, synced_at = ?6, joined = 1, "
             "source = 'joined', profile_id = COALESCE(?7, profile_id) WHERE account_id = ?1 AND fb_id = ?2");
    Stmt ins(c,
             "INSERT INTO fb_groups (id, account_id, fb_id, name, url, note, synced_at, last_posted_at, "
             "created_at, privacy, joined, source, profile_id) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?7, 'unknown', 1, 'joined', ?8)");
    for (const auto& g : groups) {
      upd.reset();
      upd.bind(1, account_id).bind(2, g.fb_id).bind(3, g.name).bind(4, g.url).bind(5, g.note);
      upd.bind(6, now).bind(7, profile_id);
      // A repeated fb_id is inserted once; its second entry updates the new row.
      if (upd.run() > 0) continue;
      ins.reset();
      ins.bind(1, runtime::uuid_v4()).bind(2, account_id).bind(3, g.fb_id).bind(4, g.name);
      ins.bind(5, g.url).bind(6, g.note).bind(7, now).bind(8, profile_id);
      ins.run();
      ++out.inserted;
    }
    // Restricted by profile because one profile's list says nothing about the groups of another.
    // Rows with a different source are not touched.
    Stmt del(c,
             "DELETE FROM fb_groups WHERE account_id = ?1 AND source = 'joined' AND synced_at < ?2 AND "
             "(?3 IS NULL OR profile_id IS NULL OR profile_id = ?3)");
    del.bind(1, account_id).bind(2, now).bind(3, profile_id);
    out.deleted = del.run();
    return out;
  });
}

// Looks each group up first because the caller needs its row id, new or old. Given the same
// unknown fb_id twice, the first entry inserts and the second finds that row, so ids holds the
// same id twice and inserted is 1.
Result<FbUpsertResult> upsert_fb_groups(Connection& c, std::string_view account_id, std::string_view source,
                                        std::span<const records::FoundGroup> groups,
                                        const std::optional<std::string>& profile_id) {
  return guard([&] {
    const std::int64_t now = now_secs();
    FbUpsertResult out;
    Stmt find(c, "SELECT id FROM fb_groups WHERE account_id = ?1 AND fb_id = ?2");
    Stmt ins(c,
             "INSERT INTO fb_groups (id, account_id, fb_id, name, url, note, synced_at, last_posted_at, "
             "created_at, privacy, joined, source, members, profile_id) "
             "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, NULL, ?6, ?7, ?8, ?9, ?10, ?11)");
    // Values the finder could not tell do not overwrite known ones: an empty name, the privacy
    // 'unknown' and NULLs keep what is stored. Source, url and note are not changed, so a joined
    // group met in a search remains a joined one.
    Stmt upd(c,
             "UPDATE fb_groups SET name = CASE WHEN ?3 = '' THEN name ELSE ?3 END, "
             "privacy = CASE WHEN ?4 = 'unknown' THEN privacy ELSE ?4 END, "
             "members = COALESCE(?5, members), joined = COALESCE(?6, joined), synced_at = ?7, "
             "profile_id = COALESCE(?8, profile_id) WHERE id = ?1 AND account_id = ?2");
    for (const auto& g : groups) {
      find.reset();
      find.bind(1, account_id).bind(2, g.fb_id);
      std::optional<std::string> found;
      if (find.step()) found = find.text(0);
      // The single step leaves the read open; the reset ends it before the same table is written.
      find.reset();
      // Serves both branches: a new row stores 'unknown', while the update takes it as a sign to
      // keep the stored privacy.
      const std::string privacy = g.privacy.value_or("unknown");
      if (!found) {
        std::string id = runtime::uuid_v4();
        ins.reset();
        // A new row has no earlier name to keep, so the fb_id stands in for an empty one. In the
        // same way a missing joined becomes false here, but leaves the stored value alone in an
        // update.
        ins.bind(1, id).bind(2, account_id).bind(3, g.fb_id).bind(4, g.name.empty() ? g.fb_id : g.name);
        ins.bind(5, g.url).bind(6, now).bind(7, privacy).bind_flag(8, g.joined.value_or(false));
        ins.bind(9, source).bind(10, g.members).bind(11, profile_id);
        ins.run();
        out.ids.push_back(std::move(id));
        ++out.inserted;
      } else {
        upd.reset();
        upd.bind(1, *found).bind(2, account_id).bind(3, g.name).bind(4, privacy).bind(5, g.members);
        upd.bind(6, g.joined).bind(7, now).bind(8, profile_id);
        upd.run();
        out.ids.push_back(std::move(*found));
      }
    }
    return out;
  });
}

// Both NULL and 'unknown' keep the stored privacy. The call also renews synced_at, whether or not
// another value changes.
Result<void> update_fb_group_state(Connection& c, std::string_view id,
                                   const std::optional<std::string>& privacy,
                                   std::optional<bool> joined,
                                   const std::optional<std::string>& members) {
  return guard([&] {
    Stmt s(c,
           "UPDATE fb_groups SET privacy = CASE WHEN ?2 IS NULL OR ?2 = 'unknown' THEN privacy ELSE ?2 END, "
           "joined = COALESCE(?3, joined), members = COALESCE(?4, members), synced_at = ?5 WHERE id = ?1");
    s.bind(1, id).bind(2, privacy).bind(3, joined).bind(4, members).bind(5, now_secs());
    s.run();
  });
}

// An absent value keeps the stored one, so this cannot set postable back to NULL. Unlike
// update_fb_group_state, it writes a given 'unknown' privacy and leaves synced_at alone.
Result<void> set_fb_group_flags(Connection& c, std::string_view id, std::optional<bool> joined,
                                std::optional<bool> postable, const std::optional<std::string>& privacy) {
  return guard([&] {
    Stmt s(c,
           "UPDATE fb_groups SET joined = COALESCE(?2, joined), postable = COALESCE(?3, postable), "
           "privacy = COALESCE(?4, privacy) WHERE id = ?1");
    s.bind(1, id).bind(2, joined).bind(3, postable).bind(4, privacy);
    s.run();
  });
}

Result<void> set_fb_group_last_posted(Connection& c, std::string_view id) {
  return guard([&] { run_by_id(c, "UPDATE fb_groups SET last_posted_at = ?2 WHERE id = ?1", id, now_secs()); });
}

// ---- posts

Result<records::FbPost> fb_post_from_row(const Stmt& row) {
  return guard([&] { return read_post(row); });
}

Result<records::FbPost> query_fb_post_row(Connection& c, std::string_view sql,
                                          const std::vector<Value>& params) {
  return guard([&] {
    Stmt s(c, sql);
    s.bind_all(params);
    // guard turns this throw into the kNoRows error, which get_fb_post compares against.
    if (!s.step()) throw_no_rows();
    return read_post(s);
  });
}

// A missing post is a normal answer here: kNoRows becomes an empty optional, and other errors pass
// through unchanged.
Result<std::optional<records::FbPost>> get_fb_post(Connection& c, std::string_view id) {
  auto r = query_fb_post_row(c, fmt::format("SELECT {} FROM fb_posts WHERE id = ?1", FB_POST_COLUMNS),
                             {std::string(id)});
  if (r) return std::optional<records::FbPost>(std::move(*r));
  if (r.error() == kNoRows) return std::optional<records::FbPost>();
  return std::unexpected(std::move(r.error()));
}

// Newest first. SQLite reads a negative limit as no limit.
Result<std::vector<records::FbPost>> list_fb_posts(Connection& c, std::string_view account_id,
                                                   std::int64_t limit) {
  return guard([&] {
    Stmt s(c, fmt::format("SELECT {} FROM fb_posts WHERE account_id = ?1 ORDER BY created_at DESC LIMIT ?2",
                          FB_POST_COLUMNS));
    s.bind(1, account_id).bind(2, limit);
    return collect(s, read_post);
  });
}

// Placeholders follow FB_POST_COLUMNS, so a new column needs a placeholder and a bind at the same
// place. Binds count from 1 and reads from 0: images is bound as 7 and read as 6. The list does
// not include page_called_at, so the insert does not set it.
Result<void> insert_fb_post(Connection& c, const records::FbPost& p) {
  return guard([&] {
    Stmt s(c, fmt::format("INSERT INTO fb_posts ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                          "?12, ?13, ?14, ?15, ?16, ?17)",
                          FB_POST_COLUMNS));
    s.bind(1, p.id).bind(2, p.account_id).bind(3, p.group_id).bind(4, p.group_name).bind(5, p.group_url);
    s.bind(6, p.text).bind(7, string_list_json(p.images)).bind(8, p.status).bind(9, p.post_url);
    s.bind(10, p.error).bind(11, p.created_at).bind(12, p.posted_at).bind(13, p.run_at);
    s.bind(14, p.batch_id).bind(15, p.attempts).bind(16, p.profile_id).bind(17, p.profile_name);
    s.run();
  });
}

// Overwrites post_url and error as well, so passing none erases earlier values. The current status
// is not checked.
Result<void> set_fb_post_result(Connection& c, std::string_view id, std::string_view status,
                                const std::optional<std::string>& post_url,
                                const std::optional<std::string>& error) {
  return guard([&] {
    Stmt s(c, "UPDATE fb_posts SET status = ?2, post_url = ?3, error = ?4, posted_at = ?5 WHERE id = ?1");
    s.bind(1, id).bind(2, status).bind(3, post_url).bind(4, error);
    if (status == "failed") s.bind(5, std::nullopt);
    else s.bind(5, now_secs());
    s.run();
  });
}

// The status list keeps a posted or pending-approval post from being queued and published a second
// time. With attempts at 2, count_attempt makes it 3 and otherwise it stays 2. A missing error
// clears the old one.
Result<std::int64_t> requeue_fb_post(Connection& c, std::string_view id, std::int64_t run_at,
                                     const std::optional<std::string>& error, bool count_attempt) {
  return guard([&] {
    Stmt s(c,
           "UPDATE fb_posts SET status = 'queued', run_at = ?2, error = ?3, attempts = attempts + ?4 "
           "WHERE id = ?1 AND status IN ('queued', 'failed', 'cancelled', 'skipped', 'posting')");
    s.bind(1, id).bind(2, run_at).bind(3, error).bind(4, std::int64_t{count_attempt ? 1 : 0});
    return s.run();
  });
}

// Checks only the status, so the caller must know that the page was not reached. Clearing
// page_called_at lets the next run hand the post over, since hand_fb_post_to_page requires NULL.
Result<std::int64_t> return_unposted_fb_post(Connection& c, std::string_view id) {
  return guard([&] {
    Stmt s(c, "UPDATE fb_posts SET status = 'queued', page_called_at = NULL WHERE id = ?1 AND status = 'posting'");
    s.bind(1, id);
    return s.run();
  });
}

// Test and write are one statement, so of two calls for the same post the first returns 1 and the
// second 0. The caller may go on to the page only after a 1.
Result<std::int64_t> hand_fb_post_to_page(Connection& c, std::string_view id, std::int64_t now) {
  return guard([&] {
    Stmt s(c,
           "UPDATE fb_posts SET page_called_at = ?2 WHERE id = ?1 AND status = 'posting' AND page_called_at IS NULL");
    s.bind(1, id).bind(2, now);
    return s.run();
  });
}

// Tests the same condition as hand_fb_post_to_page but reserves nothing; the answer can be
// outdated by the time the post is handed over.
Result<bool> fb_post_waits_for_page(Connection& c, std::string_view id) {
  return guard([&] {
    Stmt s(c, "SELECT 1 FROM fb_posts WHERE id = ?1 AND status = 'posting' AND page_called_at IS NULL");
    s.bind(1, id);
    return s.step();
  });
}

// The order of the two updates matters. The first turns posts already handed to their page into
// failed, so the second can take whatever is still posting. Swapped, it would queue all of them
// again and might publish a post twice. With one post called at 500 and one at NULL, stopped and
// requeued are both 1.
Result<RecoveredPosts> recover_posting_posts(Connection& c) {
  return guard([&] {
    Tx tx(c);
    RecoveredPosts out;
    {
      Stmt s(c,
             "UPDATE fb_posts SET status = 'failed', posted_at = NULL, error = ?1 "
             "WHERE status = 'posting' AND page_called_at IS NOT NULL");
      s.bind(1, kInterruptedWhilePosting);
      out.stopped = s.run();
    }
    {
      Stmt s(c, "UPDATE fb_posts SET status = 'queued', error = ?1 WHERE status = 'posting'");
      s.bind(1, kInterruptedBeforePosting);
      out.requeued = s.run();
    }
    tx.commit();
    return out;
  });
}

// An aggregate without GROUP BY yields one row even when nothing matches: with an empty queue the
// count is 0 and MIN is NULL, which leaves next_run_at empty.
Result<FbQueueSummary> fb_queue_summary(Connection& c, std::string_view account_id) {
  return guard([&] {
    Stmt s(c, "SELECT COUNT(*), MIN(run_at) FROM fb_posts WHERE account_id = ?1 AND status = 'queued'");
    s.bind(1, account_id);
    if (!s.step()) throw_no_rows();
    return FbQueueSummary{s.i64(0), s.opt_i64(1)};
  });
}

// The lower bound is inclusive: with since at 1000, a post made at 1000 counts and one at 999 does
// not. A row whose posted_at is NULL fails the comparison and is not counted, whatever its status.
Result<std::int64_t> count_fb_posted_since(Connection& c, std::string_view account_id, std::int64_t since,
                                           std::string_view except_id) {
  return guard([&] {
    Stmt s(c,
           "SELECT COUNT(*) FROM fb_posts WHERE account_id = ?1 AND status IN ('posted', "
           "'pending_approval', 'posting') AND posted_at >= ?2 AND (?3 IS NULL OR id <> ?3)");
    s.bind(1, account_id).bind(2, since).bind(3, except_id);
    if (!s.step()) throw_no_rows();
    return s.i64(0);
  });
}

} // namespace db
