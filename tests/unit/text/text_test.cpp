// Text helpers: trimming, lower-casing, character classes, take_chars, lossy
// UTF-8 decoding, BOM removal, JSON-safe script embedding.
#include <gtest/gtest.h>

#include <string>

#include "runtime/json.hpp"
#include "runtime/text.hpp"

namespace {

namespace text = runtime::text;

// UTF-8 bytes of U+FFFD, the replacement character that lossy decoding puts in place of bytes it
// cannot decode.
const std::string FFFD = "\xEF\xBF\xBD";

// ---- trim

struct TrimCase {
  std::string in, out;
};

TEST(Trim, WhiteSpaceSet) {
  // The white space cases go past ASCII on both ends, so a trim built on isspace over single bytes
  // would fail them. Characters that merely look blank, such as U+200B, must stay.
  const TrimCase cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\n", "x"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                  // U+3000 ideographic space
      {"\xC2\xA0x\xC2\xA0", "x"},                          // U+00A0 no-break space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},          // U+0085, U+2028, U+2029
      {"\xE2\x80\x83x\xE2\x80\xAF\xE1\x9A\x80", "x"},      // em space, narrow nbsp, ogham
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"}, // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                  // U+FEFF is not White_Space
      {" Việt Nam ", "Việt Nam"},
      {" \xFF ", "\xFF"},                                  // invalid bytes are kept
      {" a\xE3\x80", "a\xE3\x80"},                         // truncated tail stops trimming
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_EQ(text::trim_start("  a  "), "a  ");
  EXPECT_EQ(text::trim_end("  a  "), "  a");
  EXPECT_EQ(text::trim_end("a\xE3\x80\x80"), "a");
  // The literal is split because a hex escape takes every hex digit that follows it, so \x80a
  // would be read as one escape.
  EXPECT_EQ(text::trim_start("\xE3\x80\x80" "a"), "a");
  EXPECT_TRUE(text::is_white_space(U' '));
  EXPECT_TRUE(text::is_white_space(0x3000));
  EXPECT_FALSE(text::is_white_space(0x200B));
  EXPECT_FALSE(text::is_white_space(U'a'));
}

// ---- lower-case and classes

TEST(Lower, FullMapping) {
  EXPECT_EQ(text::to_lower("ABC xyz"), "abc xyz");
  EXPECT_EQ(text::to_lower("VIỆT NAM ĐÀ NẴNG"), "việt nam đà nẵng");
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");             // İ -> i + combining dot (full mapping)
  // The same capital sigma gives σ inside a word and ς at its end, so the mapping has to look at
  // the neighbours and not at one character alone.
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");                       // final sigma
  EXPECT_EQ(text::to_lower("ẞ"), "ß");
  EXPECT_EQ(text::to_lower(""), "");
  EXPECT_EQ(text::to_lower("SEP="), "sep=");
}

TEST(Classes, AlphabeticNumeric) {
  EXPECT_TRUE(text::is_alphabetic(U'a'));
  EXPECT_TRUE(text::is_alphabetic(U'Ệ'));
  EXPECT_TRUE(text::is_alphabetic(U'中'));
  EXPECT_FALSE(text::is_alphabetic(U'1'));
  EXPECT_FALSE(text::is_alphabetic(U'_'));
  EXPECT_TRUE(text::is_numeric(U'7'));
  // is_numeric covers more than 0 to 9, so a character that passes it is not necessarily a decimal
  // digit.
  EXPECT_TRUE(text::is_numeric(U'²'));      // No
  EXPECT_TRUE(text::is_numeric(U'Ⅻ'));      // Nl (also Alphabetic)
  EXPECT_TRUE(text::is_numeric(U'٣'));      // Arabic-Indic digit
  EXPECT_FALSE(text::is_numeric(U'a'));
  EXPECT_TRUE(text::is_alphanumeric(U'z'));
  EXPECT_TRUE(text::is_alphanumeric(U'9'));
  EXPECT_FALSE(text::is_alphanumeric(U' '));
  EXPECT_FALSE(text::is_alphanumeric(U'-'));
}

// ---- characters

TEST(TakeChars, CodePoints) {
  EXPECT_EQ(text::take_chars("abc", 2), "ab");
  EXPECT_EQ(text::take_chars("abc", 5), "abc");
  EXPECT_EQ(text::take_chars("abc", 0), "");
  EXPECT_EQ(text::take_chars("", 3), "");
  // Counts code points, not bytes: V, i and ệ are three characters but five bytes, and the cut
  // must not fall inside ệ.
  EXPECT_EQ(text::take_chars("Việt Nam", 3), "Việ");
  EXPECT_EQ(text::take_chars("😀😁😂", 2), "😀😁");
  EXPECT_EQ(text::take_chars("e\xCC\x81x", 1), "e");          // a combining mark is its own character
  EXPECT_EQ(text::take_chars("e\xCC\x81x", 2), "e\xCC\x81");
  EXPECT_EQ(text::take_chars(std::string(50, 'a'), 40), std::string(40, 'a'));
  // Eight code points in ten bytes, because ệ takes three.
  EXPECT_EQ(text::char_count("Việt Nam"), 8u);
  EXPECT_EQ(text::char_count("😀"), 1u);
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count("a\xE2\x82" "b"), 3u); // truncated sequence counts once
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(text::is_valid_utf8(""));
  EXPECT_TRUE(text::is_valid_utf8("Việt 😀"));
  // These cases sit on the borders of valid UTF-8: the highest code point passes, and the very
  // next one is refused.
  EXPECT_TRUE(text::is_valid_utf8("\xF4\x8F\xBF\xBF"));    // U+10FFFF
  EXPECT_FALSE(text::is_valid_utf8("\xF4\x90\x80\x80"));   // above U+10FFFF
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));           // overlong
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));       // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xE2\x82"));           // truncated
  EXPECT_FALSE(text::is_valid_utf8("\x80"));
}

struct LossyCase {
  std::string in, out;
};

TEST(Utf8, LossyMaximalSubparts) {
  // A cut-off sequence that was valid as far as it went becomes one U+FFFD, while a byte that
  // cannot continue the sequence is judged anew. So E2 82 gives one, but ED A0 80 gives three: A0
  // may not follow ED, and neither A0 nor 80 can start a character.
  const LossyCase cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"Việt", "Việt"},
      {"\x80", FFFD},
      {"a\x80" "b", "a" + FFFD + "b"},
      {"\x80\x80", FFFD + FFFD},                           // each lone continuation
      {"\xE2\x82", FFFD},                                  // truncated 3-byte: one
      {"\xE2\x82" "a", FFFD + "a"},
      {"\xF0\x9F\x98", FFFD},                              // truncated 4-byte: one
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", FFFD + "😀"},
      {"\xC0\xAF", FFFD + FFFD},                           // overlong 2-byte: C0 never starts
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},                // overlong 3-byte
      {"\xF0\x80\x80\xAF", FFFD + FFFD + FFFD + FFFD},     // overlong 4-byte
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},                // surrogate D800
      {"\xED\xBF\xBF", FFFD + FFFD + FFFD},                // surrogate DFFF
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},     // above U+10FFFF
      {"\xF5\x80", FFFD + FFFD},
      {"\xFF\xFE", FFFD + FFFD},
      {"\xC2", FFFD},
      {"\xC2" "A", FFFD + "A"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", FFFD + FFFD + FFFD + FFFD + "A"}, // Unicode 3.9 example
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",                  // Unicode table 3-11
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
  };
  // The input is printed with escapes, since invalid bytes would make the failure message
  // unreadable.
  for (const auto& c : cases) EXPECT_EQ(text::decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
  // to_u32 replaces by the same rule: the two bytes of the broken sequence become a single 0xFFFD.
  EXPECT_EQ(text::to_u32("a\xE2\x82" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
}

TEST(Utf8, ConversionsRoundTrip) {
  std::string s = "Việt 😀 \xE2\x80\xA8";
  EXPECT_EQ(text::to_utf8(text::to_u32(s)), s);
  // Surrogates and values above 0x10FFFF are not encoded as they stand. They turn into U+FFFD,
  // which keeps the output valid UTF-8.
  EXPECT_EQ(text::to_utf8(std::u32string{0xD800}), FFFD);
  EXPECT_EQ(text::to_utf8(std::u32string{0x110000}), FFFD);
  std::string out;
  text::append_utf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\xF4\x8F\xBF\xBF");
}

TEST(Bom, StripAndImport) {
  EXPECT_EQ(text::strip_bom("\xEF\xBB\xBFx"), "x");
  // strip_bom takes off one mark at most, whereas strip_leading_feff below takes the whole run at
  // the start. Both leave a mark further on in the text.
  EXPECT_EQ(text::strip_bom("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(text::strip_bom("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
  EXPECT_EQ(text::strip_bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(text::strip_leading_feff("\xEF\xBB\xBF\xEF\xBB\xBFx\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
  // import_text combines mark removal with lossy decoding and leaves the line ends alone, so CRLF
  // arrives as CRLF.
  EXPECT_EQ(text::import_text("\xEF\xBB\xBFSTT,T\xC3\xAAn\r\n"), "STT,Tên\r\n");
  EXPECT_EQ(text::import_text("\xEF\xBB\xBF\xEF\xBB\xBF" "a"), "a");
  EXPECT_EQ(text::import_text("\xEF\xBB" "a\xFF"), FFFD + "a" + FFFD);  // broken BOM is not a BOM
  // The bad byte stays visible as U+FFFD instead of being dropped, which would join the digits
  // around it into a number that looks whole.
  EXPECT_EQ(text::import_text("0912\xFF" "345678\n"), "0912" + FFFD + "345678\n");
  EXPECT_EQ(text::import_text(""), "");
}

// ---- js_string

TEST(JsString, Escapes) {
  EXPECT_EQ(text::js_string(""), "\"\"");
  EXPECT_EQ(text::js_string("abc"), "\"abc\"");
  EXPECT_EQ(text::js_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(text::js_string("l1\nl2\r\t"), R"("l1\nl2\r\t")");
  // The length is passed because the literal starts with a NUL, and a string built from the bare
  // pointer would be empty. 0x7F is escaped along with the control characters below 0x20.
  EXPECT_EQ(text::js_string(std::string("\0\x01\x1f\x7f", 4)), R"("\u0000\u0001\u001f\u007f")");
  EXPECT_EQ(text::js_string("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")");
  // Escaping "<" is enough to keep both a closing script tag and a comment opener out of the
  // embedded text, so ">" can stay as it is.
  EXPECT_EQ(text::js_string("</script><!--"), R"("\u003c/script>\u003c!--")");
  EXPECT_EQ(text::js_string("it's"), "\"it's\"");
  EXPECT_EQ(text::js_string("Việt 😀"), "\"Việt 😀\"");
  EXPECT_EQ(text::js_string("a\xFF"), "\"a" + FFFD + "\"");
}

TEST(JsString, IsJsonThatReadsBack) {
  // All samples are valid UTF-8. An invalid byte would read back as U+FFFD and so could not equal
  // its source. The string with the NUL has an explicit length for the same reason as above.
  const std::string samples[] = {
      "</script>", "a\"\\\n\r\t\b\f", std::string("\0x", 2), "\xE2\x80\xA8 \xE2\x80\xA9", "Xin chào {name}", "😀",
  };
  for (const auto& s : samples) {
    auto j = runtime::parse_json(text::js_string(s));
    ASSERT_TRUE(j) << s;
    EXPECT_EQ(j->get<std::string>(), s);
  }
}

} // namespace
