// The large answers the ui view's channel keeps: a call whose answer comes
// again unchanged is told so by its tag; what is kept is bounded by bytes,
// and a page whose tag was let go still gets the whole answer.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/large_answers.hpp"
#include "runtime/json.hpp"

namespace {

using lib::LargeAnswers;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// An answer of about `bytes` bytes whose text names `mark`.
std::string answer_of(std::size_t bytes, char mark) { return "\"" + std::string(bytes, mark) + "\""; }

// What the page reads of a reply: "same" with the tag, "full" with the tag
// (empty when untagged), the data whole.
struct Read {
  std::string kind;
  std::string tag;
  bool data_matches = false;
};

Read read(LargeAnswers& answers, const std::string& key, const std::string& have, const std::string& data) {
  const std::string reply = answers.reply(key, have, data);
  // A reply that carries the data has it last, as it is; the rest is read as
  // JSON (the data itself is not parsed: it is megabytes).
  const bool carries = reply.size() > data.size() && reply.ends_with(data + "}");
  const auto head = runtime::json::parse(carries ? reply.substr(0, reply.size() - data.size() - 1) + "null}" : reply);
  EXPECT_EQ(head.at("ok"), true);
  if (head.contains("same")) {
    EXPECT_FALSE(carries);
    EXPECT_FALSE(head.contains("data"));
    return {"same", head.at("same").get<std::string>(), false};
  }
  EXPECT_TRUE(carries) << reply.substr(0, 200);
  return {"full", head.contains("tag") ? head.at("tag").get<std::string>() : "", carries && head.contains("data")};
}

TEST(LargeAnswers, AnUnchangedLargeAnswerIsNamedByTheTagThePageHolds) {
  LargeAnswers answers;
  const std::string small = answer_of(LargeAnswers::kLarge - 10, 's');
  const std::string large = answer_of(LargeAnswers::kLarge, 'a');
  const std::string changed = answer_of(LargeAnswers::kLarge, 'b');
  const struct {
    const char* what;
    std::string key, have, data;
    std::string kind, tag;
    std::size_t kept; // answers kept afterwards
  } steps[] = {
      {"a small answer goes out as it is, untagged", "k1", "", small, "full", "", 0},
      {"a large one is tagged", "k2", "", large, "full", "1", 1},
      {"the same again, its tag held: a few bytes", "k2", "1", large, "same", "1", 1},
      {"the same again without a tag: whole, same tag", "k2", "", large, "full", "1", 1},
      {"another call with the same text: its own tag", "k3", "1", large, "full", "2", 2},
      {"a changed answer: whole, new tag", "k2", "1", changed, "full", "3", 2},
      {"a stale tag: whole", "k2", "1", changed, "full", "3", 2},
      {"the call's answer became small: untagged, its large one let go", "k2", "3", small, "full", "", 1},
      {"and large again: whole, a new tag", "k2", "", changed, "full", "4", 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const Read r = read(answers, s.key, s.have, s.data);
    EXPECT_EQ(r.kind, s.kind);
    EXPECT_EQ(r.tag, s.tag);
    if (s.kind == "full") {
      EXPECT_TRUE(r.data_matches);
    }
    EXPECT_EQ(answers.kept_count(), s.kept);
  }
}

// Eight lists of 9 MiB (a friend list of some 30 000 requests each) would
// be 72 MiB kept for good; the bound holds, and the calls let go of answer
// whole again.
TEST(LargeAnswers, WhatIsKeptIsBoundedByBytesNotByCount) {
  LargeAnswers answers;
  std::vector<std::string> tags;
  for (char c = 'a'; c < 'a' + 8; ++c) {
    tags.push_back(read(answers, std::string(1, c), "", answer_of(9 * kMiB, c)).tag);
    EXPECT_LE(answers.kept_bytes(), LargeAnswers::kKeepBytes);
  }
  EXPECT_EQ(answers.kept_count(), 7u);
  // The oldest went first: its page gets the whole answer with a new tag.
  const Read first = read(answers, "a", tags[0], answer_of(9 * kMiB, 'a'));
  EXPECT_EQ(first.kind, "full");
  EXPECT_NE(first.tag, tags[0]);
  EXPECT_TRUE(first.data_matches);
  EXPECT_LE(answers.kept_bytes(), LargeAnswers::kKeepBytes);
  // The last is still kept.
  EXPECT_EQ(read(answers, "h", tags[7], answer_of(9 * kMiB, 'h')).kind, "same");
}

// An answer larger than the whole bound is not kept, and the call's older
// answer goes: nothing of the call stays.
TEST(LargeAnswers, AnAnswerLargerThanTheBoundIsNotKept) {
  LargeAnswers answers;
  const std::string before = answer_of(kMiB, 'x');
  const std::string tag = read(answers, "friends", "", before).tag;
  const Read huge = read(answers, "friends", tag, answer_of(LargeAnswers::kKeepBytes, 'y'));
  EXPECT_EQ(huge.kind, "full");
  EXPECT_EQ(huge.tag, "") << "untagged: the page keeps none of it";
  EXPECT_TRUE(huge.data_matches);
  EXPECT_EQ(answers.kept_count(), 0u);
  EXPECT_EQ(answers.kept_bytes(), 0u);
  // The older text again is a new answer, not "same".
  const Read again = read(answers, "friends", tag, before);
  EXPECT_EQ(again.kind, "full");
  EXPECT_NE(again.tag, tag);
}

// The answers used least recently go first; a key's bytes count with its
// text.
TEST(LargeAnswers, TheLeastRecentlyUsedAnswersGoFirst) {
  const std::size_t each = 100 * kKiB;
  LargeAnswers answers(3 * (each + 2 + 1)); // three answers of `each` bytes with their one-letter keys
  std::map<std::string, std::string> tag;
  for (const char* k : {"a", "b", "c"}) tag[k] = read(answers, k, "", answer_of(each, k[0])).tag;
  EXPECT_EQ(answers.kept_count(), 3u);
  EXPECT_EQ(answers.kept_bytes(), 3 * (each + 2 + 1));
  EXPECT_EQ(read(answers, "a", tag["a"], answer_of(each, 'a')).kind, "same"); // a is used again
  tag["d"] = read(answers, "d", "", answer_of(each, 'd')).tag;              // b goes
  EXPECT_EQ(answers.kept_count(), 3u);
  const struct {
    std::string key, kind;
  } after[] = {{"a", "same"}, {"c", "same"}, {"d", "same"}, {"b", "full"}};
  for (const auto& e : after) {
    SCOPED_TRACE(e.key);
    const Read r = read(answers, e.key, tag[e.key], answer_of(each, e.key[0]));
    EXPECT_EQ(r.kind, e.kind);
    if (e.kind == "full") {
      EXPECT_TRUE(r.data_matches);
    }
  }
}

} // namespace
