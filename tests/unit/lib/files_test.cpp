// Files through the command table: every command that reads a file the user
// picked refuses a device, a folder and an oversized file without reading
// it, and a file that is not UTF-8 text before anything is made of it; the
// data folder, the database and the account profiles are private.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "db/accounts.hpp"
#include "friends/members_file.hpp"
#include "support/files.hpp"
#include "unit/lib/fixture.hpp"

namespace {

using runtime::json;

TEST(ReadingCommands, RefuseDevicesFoldersOversizedAndBinaryFiles) {
  libtest::Env env;
  auto state = env.make_state();
  const auto huge = env.dir / "huge.csv";
  support::sparse_file(huge, 1ull << 40); // a terabyte: reading it would never end
  const auto big = env.dir / "big.csv";
  support::sparse_file(big, 64ull * 1024 * 1024 + 1);
  // Readable lines of every import's kind, then the bytes of a binary file.
  const auto binary = env.dir / "binary.csv";
  {
    const std::string bytes("User ID,Nhóm ID,Tên,URL\n123456789,g1,An,https://www.facebook.com/groups/123/\n"
                            "0912345678\n\x00\x01\xff\xfe\x89PNG\n0987654321\n",
                            110);
    std::ofstream(binary, std::ios::binary) << bytes;
  }

  const struct {
    std::string path, error;
  } files[] = {
      {"/dev/zero", "đọc file: không phải tệp thông thường"},
      {"/dev/null", "đọc file: không phải tệp thông thường"},
      {env.dir.string(), "đọc file: Is a directory"},
      {huge.string(), "đọc file: tệp lớn hơn 64 MB"},
      {big.string(), "đọc file: tệp lớn hơn 64 MB"},
      {binary.string(), std::string(friends::kNotText)},
  };
  const struct {
    std::string command;
    json args;
  } commands[] = {
      {"import_phone_targets", json::object()},
      {"friend_import_phones", json{{"accountId", "a1"}}},
      {"friend_import", json{{"accountId", "a1"}, {"groupId", "g1"}, {"groupName", "Nhóm"}}},
      {"import_member_targets", json::object()},
      {"fb_import_groups", json{{"accountId", "f1"}}},
  };
  for (const auto& cmd : commands) {
    for (const auto& f : files) {
      json args = cmd.args;
      args["path"] = f.path;
      auto r = libtest::call(*state, cmd.command, args);
      ASSERT_FALSE(r.answer.has_value()) << cmd.command << " " << f.path;
      EXPECT_EQ(r.answer.error(), f.error) << cmd.command << " " << f.path;
    }
  }
  // Nothing went into the queue.
  EXPECT_EQ(libtest::call(*state, "friend_list", json{{"accountId", "a1"}}).answer, "[]");
}

TEST(PrivateFiles, DataFolderDatabaseAndProfilesAreTheUsersOnly) {
  libtest::Env env;
  ::chmod(env.dir.c_str(), 0755);
  const auto data = env.dir / "share" / "com.ostrelik.quorvane";
  env.shell.set_app_data_dir(data);
  auto state = lib::setup_app(env.shell, env.setup_env());
  ASSERT_TRUE(state) << state.error();
  records::Account a;
  a.id = "a1";
  a.name = "Một";
  ASSERT_TRUE((*state)->with_db([&](db::Connection& c) { return db::insert_account(c, a); }));
  ASSERT_TRUE(bridge::open_account_window(**state, a));

  EXPECT_EQ(support::mode_of(env.dir), 0755u); // the folders that were there stay as they were
  EXPECT_EQ(support::mode_of(env.dir / "share"), 0700u);
  EXPECT_EQ(support::mode_of(data), 0700u);
  EXPECT_EQ(support::mode_of(data / "quorvane.db"), 0600u);
  EXPECT_EQ(support::mode_of(data / "quorvane.db-wal"), 0600u);
  EXPECT_EQ(support::mode_of(data / "accounts"), 0700u);
  EXPECT_EQ(support::mode_of(data / "accounts" / "a1"), 0700u);
}

} // namespace
