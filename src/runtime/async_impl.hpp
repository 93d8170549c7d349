#pragma once
// (template definitions of runtime/async.hpp)
