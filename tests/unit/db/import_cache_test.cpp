// The larger page cache while imports go in: imports may overlap, and the
// cache is back to its size from before only when the last of them ends.
#include "db/import_cache.hpp"
#include "fixture.hpp"

namespace {

TEST(ImportCache, TheLastImportToEndPutsTheSizeBack) {
  dbtest::TempDir dir;
  auto c = db::open(dir.file());
  ASSERT_TRUE(c) << c.error();
  const std::string normal = dbtest::one(*c, "PRAGMA cache_size");
  const std::string wide = std::to_string(db::kImportCacheSize);
  ASSERT_NE(normal, wide);

  // An import begins (+) or ends (-); the size after each step.
  struct Step {
    char what;
    bool wide_after;
  };
  const std::vector<std::vector<Step>> orders = {
      {{'+', true}, {'-', false}},
      // two at once: the cache stays wide until the second ends
      {{'+', true}, {'+', true}, {'-', true}, {'-', false}},
      // three at once, and one more begins while two still run
      {{'+', true}, {'+', true}, {'+', true}, {'-', true}, {'-', true}, {'+', true}, {'-', true}, {'-', false}},
  };
  for (std::size_t n = 0; n < orders.size(); ++n) {
    for (std::size_t i = 0; i < orders[n].size(); ++i) {
      const Step s = orders[n][i];
      if (s.what == '+') ASSERT_TRUE(db::widen_import_cache(*c));
      else db::restore_import_cache(*c);
      EXPECT_EQ(dbtest::one(*c, "PRAGMA cache_size"), s.wide_after ? wide : normal) << "order " << n << " step " << i;
    }
  }
  // An end without a beginning changes nothing.
  db::restore_import_cache(*c);
  EXPECT_EQ(dbtest::one(*c, "PRAGMA cache_size"), normal);
}

} // namespace
