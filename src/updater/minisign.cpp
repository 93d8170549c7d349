/*
 * Parses minisign public keys and signature files and verifies them with libsodium. The parsers
 * turn text into fixed-size fields; the verifying functions compare key ids and then check up to
 * two Ed25519 signatures, one over the content and one over the file signature plus trusted
 * comment. verify_trusted_comment does only the second, so a caller can judge the comment before
 * it has the content, but must still call verify or verify_file afterwards. Bad input comes back
 * as an error text, while a libsodium that cannot start throws.
 */
#include "updater/minisign.hpp"

#include <cstring>
#include <fstream>
#include <vector>

#include <sodium.h>

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is the signed text, so the length of
// this constant decides which bytes are verified.
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // Safe to call from several threads and more than once.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

// The lines of a small text file, without their line ends; trailing empty
// lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\nb\n\n" gives "a" and "b"; an empty
  // line in the middle is kept and counts.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& dst, const std::string& src, std::size_t at) {
  // Copies N bytes without a bounds check; callers must have checked the length of src first.
  std::memcpy(dst.data(), src.data() + at, N);
}

std::string sig_error(std::string_view detail) { return "chữ ký không hợp lệ: " + std::string(detail); }
std::string key_error(std::string_view detail) { return "khoá công khai không hợp lệ: " + std::string(detail); }

std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& sig) {
  // The id is only a label and proves nothing. Comparing it first gives a clearer message than a
  // failed signature would.
  if (key.key_id == sig.key_id) return {};
  return std::unexpected("chữ ký được tạo bằng khoá khác (mã khoá " + key_id_text(sig.key_id) +
                         ", khoá đã cấu hình " + key_id_text(key.key_id) + ")");
}

// The global signature covers the file signature and the trusted comment, so
// the comment cannot be swapped.
std::expected<void, std::string> check_global(const PublicKey& key, const Signature& sig) {
  // Built with an explicit length because the signature bytes may contain zeros. The comment is
  // appended without its prefix or line end, exactly as it was signed.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("chú thích tin cậy của chữ ký không khớp với khoá công khai"));
  return {};
}

// msg is the content itself or, for a prehashed signature, its hash; the caller chooses by
// sig.prehashed.
std::expected<void, std::string> check_content(const PublicKey& key, const Signature& sig, const unsigned char* msg,
                                               std::size_t len) {
  if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
    return std::unexpected(std::string("chữ ký không khớp với khoá công khai đã cấu hình"));
  return {};
}

} // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Four characters give three bytes, and the extra 3 covers an incomplete last group: 56
  // characters reserve 45 bytes, of which a key uses 42. len then trims the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, decoding stops at the first foreign character and still
  // succeeds. Comparing end with the end of the text refuses such input: "QUJD!" would otherwise
  // decode to "ABC".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("không phải base64 hợp lệ"));
  out.resize(len);
  return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Prints the last byte first, as the id is a little-endian number: bytes 01 to 08 read
  // "0807060504030201". Testing before the decrement lets the unsigned index stop at 0.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // Takes either the whole key file or just its key line.
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(key_error("cần đúng một dòng khoá"));
  auto raw = base64_decode(lines.front());
  if (!raw) return std::unexpected(key_error(raw.error()));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the copies from
  // offsets 2 and 10.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(key_error("không phải khoá Ed25519 của minisign"));
  PublicKey k;
  copy_to(k.key_id, *raw, 2);
  copy_to(k.key, *raw, 10);
  return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // Four lines in fixed order: untrusted comment, signature, trusted comment, global signature.
  // The first is covered by neither signature, so its text is dropped.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(sig_error("không đúng dạng tệp chữ ký minisign"));
  auto raw = base64_decode(lines[1]);
  if (!raw) return std::unexpected(sig_error(raw.error()));
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw->size() != 74) return std::unexpected(sig_error("độ dài chữ ký sai"));
  Signature s;
  // Only the case of the second letter differs: "ED" signs a hash of the content, "Ed" the content
  // itself.
  if (raw->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(sig_error("thuật toán chữ ký không được hỗ trợ"));
  copy_to(s.key_id, *raw, 2);
  copy_to(s.signature, *raw, 10);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global) return std::unexpected(sig_error(global.error()));
  if (global->size() != 64) return std::unexpected(sig_error("độ dài chữ ký chung sai"));
  copy_to(s.global_signature, *global, 0);
  return s;
}

std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig) {
  ensure_sodium();
  if (auto r = check_key_id(key, sig); !r) return r;
  return check_global(key, sig);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensure_sodium();
  if (auto r = check_key_id(key, sig); !r) return r;
  const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
  std::expected<void, std::string> content;
  if (sig.prehashed) {
    // The signer hashes with 64-byte BLAKE2b, so the full size and no key are required for the
    // hashes to agree.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, msg, data.size(), nullptr, 0);
    content = check_content(key, sig, hash, sizeof hash);
  } else {
    content = check_content(key, sig, msg, data.size());
  }
  if (!content) return content;
  // Both signatures must hold; a matching content alone is not enough.
  return check_global(key, sig);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
  ensure_sodium();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("không đọc được tệp tải về " + file.string());
  // A signature over the content itself needs the whole message in one buffer, so the file is
  // loaded; the prehashed form below uses a fixed buffer whatever the file size.
  if (!sig.prehashed) {
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("không đọc được tệp tải về " + file.string());
    return verify(key, sig, all);
  }
  if (auto r = check_key_id(key, sig); !r) return r;
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and sets the fail state, yet its bytes count: 100000
  // bytes arrive as 65536 and 34464, then the loop ends.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    if (n > 0)
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(n));
  }
  // The end of the file also stops the loop; bad() singles out a real read error, so a partly read
  // file is not reported as a wrong signature.
  if (in.bad()) return std::unexpected("không đọc được tệp tải về " + file.string());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, hash, sizeof hash);
  if (auto r = check_content(key, sig, hash, sizeof hash); !r) return r;
  return check_global(key, sig);
}

} // namespace updater::minisign
