#include "db/import_cache.hpp"

#include <fmt/format.h>

#include "db/accounts.hpp"

namespace db {

Result<void> widen_import_cache(Connection& c) {
  auto& held = c.import_cache;
  if (held.imports > 0) {
    ++held.imports;
    return {};
  }
  return guard([&] {
    const std::int64_t before = take(query_i64(c, "PRAGMA cache_size", {}));
    exec_batch(c, fmt::format("PRAGMA cache_size = {}", kImportCacheSize));
    held.normal = before;
    held.imports = 1;
  });
}

void restore_import_cache(Connection& c) {
  auto& held = c.import_cache;
  if (held.imports == 0 || --held.imports > 0) return;
  (void)guard([&] { exec_batch(c, fmt::format("PRAGMA cache_size = {}", held.normal)); });
}

} // namespace db
