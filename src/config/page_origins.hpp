#pragma once
// The page addresses the permission data allows account pages of a kind on:
// what the bridge scripts may run on (the account view injects them only
// into documents of these pages).
#include <string>
#include <vector>

namespace config {

// URL patterns in the form url_pattern_match reads: "{scheme}://{host}[:port]/*".
std::vector<std::string> account_page_patterns(bool facebook);

// A script statement for the start of a page script injected into an account
// view: it ends the enclosing function unless the document's origin is one of
// `patterns` (each "{scheme}://{host}[:{port}]/{path}*", host may start with
// "*.", port may be "*"; only the origin is compared, as every pattern of the
// permission data covers a whole origin).
std::string page_origin_guard(const std::vector<std::string>& patterns);

} // namespace config
