/*
 * Builds reply texts by joining strings and keeps the large ones in a single list ordered by last
 * use. A repeat moves its entry to the front; a changed answer replaces the call's old entry under
 * a new tag.
 */
#include "lib/large_answers.hpp"

#include <algorithm>

namespace lib {
namespace {

std::string tagged(const std::string& tag, const std::string& data_json) {
  return "{\"ok\":true,\"tag\":\"" + tag + "\",\"data\":" + data_json + "}";
}

} // namespace

std::string ok_reply(const std::string& data_json) { return "{\"ok\":true,\"data\":" + data_json + "}"; }

void LargeAnswers::drop(std::vector<Kept>::iterator it) {
  // Must come before the erase, which invalidates the iterator.
  bytes_ -= it->bytes();
  kept_.erase(it);
}

std::string LargeAnswers::reply(const std::string& key, const std::string& have, const std::string& data_json) {
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
  if (it != kept_.end() && data_json.size() >= kLarge && it->text == data_json) {
    // After the rotation `it` no longer points at the hit, so the lines below use kept_.front().
    std::rotate(kept_.begin(), it, it + 1);
    if (!have.empty() && have == kept_.front().tag) return "{\"ok\":true,\"same\":\"" + kept_.front().tag + "\"}";
    return tagged(kept_.front().tag, data_json);
  }
  // The call's earlier answer is of no more use, whatever this one is.
  if (it != kept_.end()) drop(it);
  // Because the new entry fits the bound by itself, the dropping loop below stops before reaching
  // it.
  if (data_json.size() < kLarge || key.size() + data_json.size() > keep_bytes_) return ok_reply(data_json);
  const std::string tag = std::to_string(++last_tag_);
  kept_.insert(kept_.begin(), Kept{key, tag, data_json});
  bytes_ += kept_.front().bytes();
  while (bytes_ > keep_bytes_) drop(std::prev(kept_.end()));
  return tagged(tag, data_json);
}

} // namespace lib
