#pragma once
// Minisign public keys and signatures, checked with libsodium (Ed25519).
//
// Public key file: "untrusted comment: ..." then the base64 of
//   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// Signature file: "untrusted comment: ...", the base64 of
//   algorithm ("Ed": the file itself is signed, "ED": its BLAKE2b-512 hash is
//   signed) | key id (8) | signature (64),
// then "trusted comment: ..." and the base64 of the global signature, which
// signs the signature bytes followed by the trusted comment text.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false; // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment; // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Strict base64 (standard alphabet, padding required).
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The key id as minisign prints it (upper-case hex, last byte first).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// The text of a public key file, or of its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The text of a signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks that the signature was made with `key` and that its trusted comment
// is the one signed with it (the global signature); the signed content is not
// needed for this.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& sig);
// Checks `data` (the whole signed content) against the signature and key.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for a file's content.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

} // namespace updater::minisign
