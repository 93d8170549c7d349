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
// Texts are compared whole, so a tag never stands for other data.
//
// What is kept is bounded by its bytes (keys and texts), not by a count: the
// answers used least recently go first, and an answer larger than the whole
// bound is not kept at all (it goes out untagged, so the page keeps none of
// it either). A page whose tag was let go simply gets the full answer again,
// with a new tag. Not thread-safe: the shell uses it on its main thread only.
class LargeAnswers {
 public:
  static constexpr std::size_t kLarge = 64 * 1024;               // smaller answers are never kept
  static constexpr std::size_t kKeepBytes = 64 * 1024 * 1024;   // the bound of what is kept

  explicit LargeAnswers(std::size_t keep_bytes = kKeepBytes) : keep_bytes_(keep_bytes) {}

  // The reply text for the answer `data_json` of the call `key`, whose page
  // holds the answer tagged `have` (empty: none).
  std::string reply(const std::string& key, const std::string& have, const std::string& data_json);

  // What is kept: the number of answers and their bytes (keys and texts).
  std::size_t kept_count() const { return kept_.size(); }
  std::size_t kept_bytes() const { return bytes_; }

 private:
  struct Kept {
    std::string key;
    std::string tag;
    std::string text;
    std::size_t bytes() const { return key.size() + text.size(); }
  };
  void drop(std::vector<Kept>::iterator it);

  std::size_t keep_bytes_;
  std::vector<Kept> kept_; // most recently used first
  std::size_t bytes_ = 0;
  std::uint64_t last_tag_ = 0;
};

// The reply text of a plain answer: {"ok":true,"data":...}.
std::string ok_reply(const std::string& data_json);

} // namespace lib
