#pragma once
// Files on disk: whole-or-nothing writes, private folders, names that fit
// the file system, and bounded reads of files the user picked.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace runtime::files {

// The longest name of one folder entry, in bytes.
inline constexpr std::size_t kNameMaxBytes = 255;

// The longest start of `text` that has at most `max_bytes` bytes and ends on
// a character boundary (UTF-8 continuation bytes are never split off their
// lead byte).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// Writes `bytes` to a new file beside `path`, flushes it to the disk and
// renames it over `path`: readers see the old file or the whole new one.
// On any failure the new file is removed and whatever was at `path` stays.
// `mode` is the new file's permission bits (before the umask). The error is
// the system's message.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              mode_t mode = 0666);

// Creates `dir` and its missing parents; every folder it creates is
// readable by the user only (0700). Existing folders are left as they are.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Creates an empty file readable by the user only (0600) when nothing is
// at `path`; an existing file is left as it is.
std::expected<void, std::string> create_private_file(const std::filesystem::path& path);

// An exclusive hold on a file (flock), kept while the object lives; the
// system lets go of it when the process ends, however it ends. The open
// file is not passed on to programs the process starts (close-on-exec), so
// a program started in its place takes the hold afresh.
class ExclusiveLock {
 public:
  ExclusiveLock() = default;
  explicit ExclusiveLock(int fd) : fd_(fd) {}
  ExclusiveLock(ExclusiveLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ExclusiveLock& operator=(ExclusiveLock&& o) noexcept;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class LockFailure {
  Held,       // another holder has it
  Folder,     // a folder is in the file's place
  NotRegular, // something else that is not a plain file is in its place (a link, a pipe, a device)
  System,     // the file could not be opened or locked: `message` says why, `code` is the errno
};
struct LockError {
  LockFailure kind = LockFailure::System;
  std::string message;
  int code = 0;
};
// Takes the exclusive hold on the file at `path` without waiting, creating
// it (0600) when missing. The file is never written: it is opened for
// reading and writing when it can be, else for reading alone (a read-only
// data folder or disk), which the hold does not need more than. Only a
// plain file is held; nothing is followed through a symbolic link, and
// opening a pipe in its place does not wait for a writer.
std::expected<ExclusiveLock, LockError> try_lock_exclusive(const std::filesystem::path& path);

// A file the user picked, read whole: only a regular file, and only when it
// has at most `max_bytes` bytes. Neither a device, a pipe or a folder nor a
// file above the cap is read (the size is looked at first, and the read
// stops one byte past the cap should the file grow meanwhile).
enum class ReadFailure {
  System,     // open or read failed: `message` is the system's text
  Folder,     // a folder: `message` is the system's text for one
  NotRegular, // a device, a pipe, a socket
  TooLarge,   // more than max_bytes
};
struct ReadError {
  ReadFailure kind = ReadFailure::System;
  std::string message;
};
std::expected<std::string, ReadError> read_regular_file(const std::string& path, std::uint64_t max_bytes);

} // namespace runtime::files
