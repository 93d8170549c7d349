#include "lib/large_answers.hpp"

#include <algorithm>

namespace lib {
namespace {

std::string tagged(const std::string& tag, const std::string& data_json) {
  return "{\"ok\":true,\"tag\":\"" + tag + "\",\"data\":" + data_json + "}";
}

} // namespace

std::string ok_reply(const std::string& data_json) { return "{\"ok\":true,\"data\":" + data_json + "}"; }

std::string LargeAnswers::reply(const std::string& key, const std::string& have, const std::string& data_json) {
  if (data_json.size() < kLarge) return ok_reply(data_json);
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
  if (it != kept_.end() && it->text == data_json) {
    std::rotate(kept_.begin(), it, it + 1);
    if (!have.empty() && have == kept_.front().tag) return "{\"ok\":true,\"same\":\"" + kept_.front().tag + "\"}";
    return tagged(kept_.front().tag, data_json);
  }
  if (it != kept_.end()) kept_.erase(it);
  const std::string tag = std::to_string(++last_tag_);
  kept_.insert(kept_.begin(), Kept{key, tag, data_json});
  if (kept_.size() > kKeep) kept_.pop_back();
  return tagged(tag, data_json);
}

std::size_t LargeAnswers::kept_bytes() const {
  std::size_t n = 0;
  for (const auto& k : kept_) n += k.key.size() + k.text.size();
  return n;
}

} // namespace lib
