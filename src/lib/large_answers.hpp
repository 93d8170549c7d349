#pragma once
// The large answers last given to the ui view, kept so that a call whose
// answer comes again unchanged is told so in a few bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lib {

// The large answers last given to the ui view, by call (command and
// arguments), with their tags. A call that names the tag of an answer whose
// text comes again gets {"ok":true,"same":tag} instead of the megabytes.
// Texts are compared whole, so a tag never stands for other data. Not
// thread-safe: the shell uses it on its main thread only.
class LargeAnswers {
 public:
  static constexpr std::size_t kLarge = 65536;
  static constexpr std::size_t kKeep = 8;

  // The reply text for the answer `data_json` of the call `key`, whose page
  // holds the answer tagged `have` (empty: none).
  std::string reply(const std::string& key, const std::string& have, const std::string& data_json);

  // What is kept: the number of answers and their bytes (keys and texts).
  std::size_t kept_count() const { return kept_.size(); }
  std::size_t kept_bytes() const;

 private:
  struct Kept {
    std::string key;
    std::string tag;
    std::string text;
  };
  std::vector<Kept> kept_; // most recent first
  std::uint64_t last_tag_ = 0;
};

// The reply text of a plain answer: {"ok":true,"data":...}.
std::string ok_reply(const std::string& data_json);

} // namespace lib
