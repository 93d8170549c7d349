// The signature check: our own test signer in both forms, files signed by the
// minisign tool (committed fixtures of a test-only key), and every way a
// signature must be refused.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "unit/updater/support.hpp"
#include "updater/minisign.hpp"

namespace ms = updater::minisign;

namespace {

// Finds the fixtures beside this source through __FILE__, so the source tree must be present when
// the test runs. A file that cannot be opened gives an empty string, which then shows up as a
// parse failure.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "fixtures" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ms::PublicKey key_of(const updtest::TestKey& k) {
  auto pk = ms::parse_public_key(k.pub_file());
  EXPECT_TRUE(pk.has_value()) << pk.error();
  return *pk;
}

ms::Signature sig_of(const std::string& text) {
  auto s = ms::parse_signature(text);
  EXPECT_TRUE(s.has_value()) << s.error();
  return *s;
}

} // namespace

TEST(Minisign, SignaturesOfTheMinisignToolVerify) {
  auto pk = ms::parse_public_key(fixture("test.pub"));
  ASSERT_TRUE(pk.has_value()) << pk.error();
  EXPECT_EQ(ms::key_id_text(pk->key_id), "C0594676FCE93CFE");
  const std::string data = fixture("package.bin");
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(name);
    auto sig = sig_of(fixture(name));
    // The parser must tell the two forms apart, since they are signed over different bytes.
    EXPECT_EQ(sig.prehashed, std::string(name) == "prehashed.minisig");
    EXPECT_TRUE(ms::verify(*pk, sig, data).has_value());
    EXPECT_FALSE(ms::verify(*pk, sig, data + "x").has_value());
  }
}

TEST(Minisign, BothFormsOfOurSignerVerifyInMemoryAndFromAFile) {
  updtest::TestKey k;
  const std::string data(300'000, 'q'); // more than one read buffer
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("quorvane-ms-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before verify_file reads it.
    std::ofstream(dir / "pkg", std::ios::binary) << data;
  }
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    // With true the signer signs a 64-byte hash of the data, with false all 300,000 bytes
    // themselves.
    auto sig = sig_of(k.sign(data, prehashed));
    EXPECT_TRUE(ms::verify(key_of(k), sig, data).has_value());
    EXPECT_TRUE(ms::verify_file(key_of(k), sig, dir / "pkg").has_value());
  }
  std::filesystem::remove_all(dir);
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  updtest::TestKey k, other;
  const std::string data = "program bytes";
  const auto pk = key_of(k);

  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    const char* error_part;
  };
  // The other key with our key id: passes the id check, fails the signature.
  updtest::TestKey forged;
  // Must come before forged.sign() below, because the id is written into the signature at signing
  // time. The secret key stays forged's own.
  forged.id = k.id;
  std::string swapped_comment = k.sign(data);
  // The second signature covers the first signature plus the trusted comment, so this edit leaves
  // the signature over the data valid and breaks only the second one.
  swapped_comment.replace(swapped_comment.find("timestamp:1"), 11, "timestamp:2");

  const Case cases[] = {
      {"changed content, prehashed", k.sign(data, true), data + "!", "không khớp với khoá công khai"},
      {"changed content, plain", k.sign(data, false), "Program bytes", "không khớp với khoá công khai"},
      {"signed by another key", other.sign(data), data, "khoá khác"},
      {"another key under our id", forged.sign(data), data, "không khớp với khoá công khai"},
      {"trusted comment changed", swapped_comment, data, "chú thích tin cậy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sig_of expects parsing to succeed, so each refusal here has to come from verify.
    auto r = ms::verify(pk, sig_of(c.sig), c.data);
    // Ends the test on a wrongly accepted signature, as there would be no error to read below.
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefusedWithAText) {
  updtest::TestKey k;
  const std::string good = k.sign("x");
  // Line n of the good signature file, counted from 0 and without its line end: untrusted comment,
  // signature, trusted comment, second signature.
  auto line = [&](int n) {
    std::istringstream in(good);
    std::string l;
    for (int i = 0; i <= n; ++i) std::getline(in, l);
    return l;
  };
  const std::string bad_sigs[] = {
      "",
      "untrusted comment: x\n",
      line(0) + "\n" + line(1) + "\n" + line(3) + "\n", // no trusted comment
      line(0) + "\n" + line(1).substr(4) + "\n" + line(2) + "\n" + line(3) + "\n",  // short signature
      line(0) + "\n" + "Zm9v" + line(1).substr(4) + "\n" + line(2) + "\n" + line(3) + "\n", // not Ed/ED
      line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + "!!!" + "\n",
  };
  for (const auto& s : bad_sigs) {
    auto r = ms::parse_signature(s);
    EXPECT_FALSE(r.has_value()) << s;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("chữ ký không hợp lệ: ")) << r.error();
    }
  }
  // CRLF line ends are read like LF ones.
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(ms::parse_signature(crlf).has_value());

  // The last entry is a valid key file with one more line, which encodes 42 bytes, the size of a
  // real key record (2 + 8 + 32).
  const std::string bad_keys[] = {"", "untrusted comment: only\n", "RWQ=\n",
                                  k.pub_file() + updtest::b64(std::string(42, 'E')) + "\n"};
  for (const auto& s : bad_keys) {
    auto r = ms::parse_public_key(s);
    EXPECT_FALSE(r.has_value()) << s;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("khoá công khai không hợp lệ: ")) << r.error();
    }
  }
  // The same key file without the extra line parses, so that line alone causes the refusal above.
  EXPECT_TRUE(ms::parse_public_key(k.pub_file()).has_value());
}
