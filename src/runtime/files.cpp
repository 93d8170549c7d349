#include "runtime/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "runtime/random.hpp"

namespace runtime::files {
namespace {

std::string system_text(int err) { return std::generic_category().message(err ? err : EIO); }

std::unexpected<std::string> fail(int err) { return std::unexpected(system_text(err)); }

// ".quorvane-{12 letters or digits}.tmp": short, so that it fits beside a
// target whose own name already takes the whole length allowed.
std::string temp_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s = ".quorvane-";
  auto& rng = runtime::thread_random();
  for (int i = 0; i < 12; ++i) s.push_back(kChars[rng.uniform(0, sizeof kChars - 2)]);
  s += ".tmp";
  return s;
}

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              mode_t mode) {
  const std::filesystem::path dir = path.parent_path();
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = (dir / temp_name()).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(errno);

  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  if (!std::filesystem::is_directory(dir, ec)) return fail(ENOTDIR);
  return {};
}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<ExclusiveLock, LockError> try_lock_exclusive(const std::filesystem::path& path) {
  auto system = [](int err) { return std::unexpected(LockError{LockFailure::System, system_text(err), err}); };
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // Not writable here: a file that is there can still be held.
    const int denied = errno;
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT) errno = denied; // it could not be made: say why
  }
  if (fd < 0) {
    const int err = errno;
    if (err == EISDIR) return std::unexpected(LockError{LockFailure::Folder, system_text(err), err});
    if (err == ELOOP) return std::unexpected(LockError{LockFailure::NotRegular, system_text(err), err});
    return system(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return system(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(LockError{LockFailure::Folder, system_text(EISDIR), EISDIR});
    return std::unexpected(LockError{LockFailure::NotRegular, {}, 0});
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(LockError{LockFailure::Held, {}, err});
    return system(err);
  }
  return ExclusiveLock(fd);
}

std::expected<void, std::string> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return fail(errno);
  }
  ::close(fd);
  return {};
}

std::expected<std::string, ReadError> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  auto system = [](int err) { return std::unexpected(ReadError{ReadFailure::System, system_text(err)}); };
  auto not_regular = [](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadError{ReadFailure::Folder, system_text(EISDIR)});
    return std::unexpected(ReadError{ReadFailure::NotRegular, {}});
  };
  auto too_large = [] { return std::unexpected(ReadError{ReadFailure::TooLarge, {}}); };

  // Looked at before it is opened: opening some devices already acts.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();

  // Non-blocking, so that a pipe put in its place meanwhile cannot hold the
  // open; looked at again once open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return system(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return system(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();

  // One byte more than the file's size: the read that finds the end (or a
  // file that grew) needs no bigger buffer, and a large file is not copied.
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    // Room for one byte past the cap, to notice a file that grew.
    const std::uint64_t room = max_bytes + 1 - have;
    if (out.size() == have) out.resize(have + static_cast<std::size_t>(std::min<std::uint64_t>(room, 1 << 16)));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - have, room));
    if (want == 0) break;
    const ssize_t n = ::read(fd, out.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > max_bytes) return too_large();
  }
  out.resize(have);
  return out;
}

} // namespace runtime::files
