/*
 * Checks the per-thread random generator and the version 4 UUIDs for range, text shape, order and
 * freshness. No seed is fixed, so the assertions rest on properties of the output, not on exact
 * values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>

#include "runtime/random.hpp"

TEST(Random, UniformIsInclusiveAndReachesBothEnds) {
  auto& r = runtime::thread_random();
  std::set<std::int64_t> seen;
  // With four equally likely values, the chance that a given one is missed in 2000 draws is
  // 0.75^2000, so the set comparison below is stable.
  for (int i = 0; i < 2000; ++i) {
    const auto v = r.uniform(-1, 2);
    ASSERT_GE(v, -1);
    ASSERT_LE(v, 2);
    seen.insert(v);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{-1, 0, 1, 2}));
  EXPECT_EQ(r.uniform(5, 5), 5);
  // With the bounds reversed, the first argument comes back.
  EXPECT_EQ(r.uniform(9, 3), 9);
  // This range holds 2^64 values, a count that wraps to 0 in 64 bits.
  const auto full = r.uniform(INT64_MIN, INT64_MAX); // the whole range is allowed
  (void)full;
  for (int i = 0; i < 1000; ++i) {
    const double u = r.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Random, Uuid4IsLowerCaseHyphenatedAndFresh) {
  static const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    const auto id = runtime::uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
}

TEST(Random, SortedUuidsAreFreshVersion4IdsInAscendingTextOrder) {
  static const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const auto ids = runtime::sorted_uuid_v4s(3000);
  ASSERT_EQ(ids.size(), 3000u);
  std::set<std::string> texts;
  std::string last;
  for (const auto& b : ids) {
    const auto id = runtime::uuid_text(b);
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    // The empty starting text sorts before any id, so the first pass holds; strict order also
    // rules out equal neighbours.
    ASSERT_LT(last, id);
    last = id;
    texts.insert(id);
  }
  EXPECT_EQ(texts.size(), ids.size());
  EXPECT_TRUE(runtime::sorted_uuid_v4s(0).empty());
}

TEST(Random, EachThreadIsSeededOnItsOwn) {
  // Generators seeded alike would give every worker the same ids.
  std::string a, b;
  std::thread t1([&] { a = runtime::uuid_v4(); });
  std::thread t2([&] { b = runtime::uuid_v4(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
}
