// The delay before a progress window appears, which tests can set.
#pragma once

#include <string_view>

// The delay that `value` gives in milliseconds when it holds digits only
// and at most kLongestProgressDelayMs, else `usual`.
unsigned progress_delay_from(std::string_view value, unsigned usual);

// progress_delay_from the environment variable RONDELO_PROGRESS_DELAY_MS;
// `usual` when it is not set.
unsigned progress_delay_ms(unsigned usual);

inline constexpr unsigned kLongestProgressDelayMs = 3600000;
