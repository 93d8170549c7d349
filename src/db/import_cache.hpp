#pragma once
// The page cache of the connection while imports go in: a large import
// touches more index pages than the default cache holds, and a bigger cache
// keeps them from being written out and read back between its batches.
// Imports may overlap: the first to begin widens the cache, and the last to
// end puts back the size the first one found.
#include "db/sqlite.hpp"

namespace db {

// The cache size while imports run, in the pragma's form (negative: KiB).
inline constexpr std::int64_t kImportCacheSize = -65536;

// One more import under way. Each success is matched by one call of
// restore_import_cache when that import ends, whatever its outcome.
Result<void> widen_import_cache(Connection& c);
// One import fewer; the last one puts the size from before back.
void restore_import_cache(Connection& c);

} // namespace db
