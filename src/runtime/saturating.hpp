#pragma once
// Saturating integer arithmetic: deadlines and sums or products of integers
// that come from the user never wrap around; they stick at the type's limit.
#include <cstdint>

namespace runtime {

std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
std::int64_t sat_mul(std::int64_t a, std::int64_t b);
std::uint64_t sat_add_u(std::uint64_t a, std::uint64_t b);
std::uint64_t sat_mul_u(std::uint64_t a, std::uint64_t b);

} // namespace runtime
