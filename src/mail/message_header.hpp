// Header lines of the message files the workspace writes: clean values and folded long lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirovane {

/// The longest header line a message may hold, line break not counted (RFC 5322 2.1.1).
inline constexpr std::size_t kMaxHeaderLineBytes = 998;

/// A header value that stays on its line: every control character (U+0000 to U+001F and
/// U+007F, line breaks and tabs included) becomes a space, then White_Space is trimmed off both
/// ends. The text must be valid UTF-8.
std::string header_value(std::string_view value);

/// "{name}: {value}" with a line feed and a space inserted wherever the line would pass
/// kMaxHeaderLineBytes: before a space of the value where there is one, otherwise at a UTF-8
/// character boundary (the inserted space then belongs to the fold). No line feed at the end.
std::string header_line(std::string_view name, std::string_view value);

}  // namespace mirovane
