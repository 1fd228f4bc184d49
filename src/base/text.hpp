// Text helpers shared by the workspace: UTF-8 checks, lossy conversion and Unicode trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirovane {

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

/// Removes leading and trailing White_Space characters; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

/// Lower-cases the ASCII letters A to Z and leaves every other byte alone.
std::string ascii_lower(std::string_view text);

/// Decodes one UTF-8 scalar at `pos`, advancing it; an invalid byte decodes as U+FFFD and
/// advances by one, so a loop over any byte string always ends.
char32_t next_code_point(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace mirovane
