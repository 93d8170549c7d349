// Download, verification and replacement of the program file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "updater/updater.hpp"

namespace updater {
namespace {

// Reads errno when called, so build the message straight after the failing system call; another
// call in between could replace the reason.
std::string sys_error(std::string_view what, const std::filesystem::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

// The temporary file name beside `program`, without mkostemp's six letters.
std::string temp_prefix(const std::filesystem::path& program) {
  // For /opt/bin/app this is ".app.update-". TempFile::beside and remove_stale_update_files both
  // use it, so the cleanup recognises what an install creates.
  return "." + program.filename().string() + ".update-";
}

// What the signature says it signs must be this release for this platform.
std::expected<void, std::string> check_release_comment(const Update& u, const minisign::Signature& sig) {
  const std::string want = release_comment(u.version, u.platform);
  // An exact match ties the signature to one version and one platform: a genuine signature for
  // another architecture or an older release fails here.
  if (sig.trusted_comment != want)
    return std::unexpected(fmt::format("chữ ký không dành cho gói này: chú thích tin cậy là \"{}\", cần \"{}\"",
                                       sig.trusted_comment, want));
  auto v = parse_version(u.version);
  if (!v) return std::unexpected(v.error());
  // An equal version is refused too, so a genuinely signed old package cannot be used to go back.
  if (compare(*v, u.current) != std::strong_ordering::greater)
    return std::unexpected(fmt::format("bản {} không mới hơn bản đang chạy", u.version));
  return {};
}

// A temporary file beside the target (same directory, so the rename is
// atomic); removed when the install does not complete.
class TempFile {
 public:
  static std::expected<TempFile, std::string> beside(const std::filesystem::path& target) {
    // mkostemp writes the chosen letters over the X's in place, so afterwards tmpl holds the real
    // name.
    std::string tmpl = (target.parent_path() / (temp_prefix(target) + "XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(sys_error("không tạo được tệp tạm cạnh", target));
    return TempFile(fd, tmpl);
  }
  // The moved-from object gets fd -1 and keep_ set, so its destructor neither closes nor unlinks.
  // Without that, returning from beside() would delete the file just created.
  TempFile(TempFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), keep_(o.keep_) {
    o.keep_ = true;
  }
  TempFile(const TempFile&) = delete;
  ~TempFile() {
    close();
    if (!keep_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool close() {
    if (fd_ < 0) return true;
    // fd_ becomes -1 before the result is known, so a later call, the destructor's included, does
    // nothing and the descriptor is not closed twice.
    bool ok = ::close(std::exchange(fd_, -1)) == 0;
    return ok;
  }
  void keep() { keep_ = true; }

 private:
  TempFile(int fd, std::string p) : fd_(fd), path_(std::move(p)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool keep_ = false;
};

// Makes the rename itself durable across a crash. Best effort: the new program is already in
// place, so a failure is not reported.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("quorvane {} {}", version, platform);
}

// Clears what a process left behind when it ended before TempFile's destructor ran. The file of a
// running install matches as well, so call this while none is under way.
std::size_t remove_stale_update_files(const std::filesystem::path& program) {
  if (program.empty()) return 0;
  const std::string prefix = temp_prefix(program);
  auto is_temp_name = [&](const std::string& name) {
    // With program "app" the prefix has 12 characters, so a match has 18: ".app.update-a1B2c3"
    // passes, ".app.update-old" does not.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    // is_regular_file follows links, so symbolic links are ruled out separately.
    if (!is_temp_name(it->path().filename().string()) || !it->is_regular_file(st_ec) || it->is_symlink(st_ec)) continue;
    if (std::filesystem::remove(it->path(), st_ec)) ++removed;
  }
  return removed;
}

// The old program stays untouched until the rename; a failure before it returns early and TempFile
// removes the download.
std::expected<void, std::string> download_and_install(const Update& u, const http::ChunkFn& on_chunk) {
  if (u.program.empty() || !u.program.is_absolute())
    return std::unexpected(std::string("không xác định được tệp chương trình cần thay"));
  // The signature is read before anything is downloaded.
  auto sig_text = minisign::base64_decode(u.signature);
  if (!sig_text) return std::unexpected("chữ ký không hợp lệ: " + sig_text.error());
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  // The trusted comment is signed apart from the package: what the signature
  // is for is settled before anything is downloaded.
  if (auto r = minisign::verify_trusted_comment(u.key, *sig); !r) return r;
  if (auto r = check_release_comment(u, *sig); !r) return r;

  auto tmp = TempFile::beside(u.program);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto r = http::download(u.url, tmp->fd(), u.package_http, on_chunk); !r) return r;
  // The data must reach the disk before the rename, or a crash could leave the program's name on
  // an incomplete file. A failing close counts as a failed write.
  if (::fsync(tmp->fd()) != 0 || !tmp->close()) return std::unexpected(sys_error("không ghi được", tmp->path()));

  // Checked before chmod and rename, so unverified content gets neither the program's permissions
  // nor its name.
  if (auto r = minisign::verify_file(u.key, *sig, tmp->path()); !r) return r;

  // The new program takes the old one's permissions (executable by default).
  mode_t mode = 0755;
  struct stat st {};
  // A missing old program is fine and leaves 0755; other errors stop the install. The mask drops
  // the file type and keeps the permission, setuid, setgid and sticky bits.
  if (::stat(u.program.c_str(), &st) == 0)
    mode = st.st_mode & 07777;
  else if (errno != ENOENT)
    return std::unexpected(sys_error("không đọc được", u.program));
  if (::chmod(tmp->path().c_str(), mode) != 0) return std::unexpected(sys_error("không đặt được quyền cho", tmp->path()));
  // Atomic within one directory: whoever opens the path gets the whole old file or the whole new
  // one, and a running process keeps the old.
  if (::rename(tmp->path().c_str(), u.program.c_str()) != 0)
    return std::unexpected(sys_error("không thay được", u.program));
  // The temporary name no longer exists, so the destructor must not try to unlink it.
  tmp->keep();
  sync_dir(u.program.parent_path());
  return {};
}

} // namespace updater
