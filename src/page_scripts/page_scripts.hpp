#pragma once
#include <string_view>

// The page scripts of scripts/, embedded at build time.
namespace page_scripts {
// The text of scripts/{name}, or an empty view when there is no such file.
std::string_view find(std::string_view name);
}
