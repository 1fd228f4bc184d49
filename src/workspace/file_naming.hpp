// File names for user titles: a cleaned stem and the first free counted name in a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mirovane {

/// The title trimmed of White_Space, every character other than ASCII letters, digits,
/// " ", "-", "_" and "." turned into one "-", runs of spaces collapsed, cut to 80
/// characters; the fallback when nothing is left.
std::string safe_file_stem(std::string_view title, std::string_view fallback);

/// The first of "stem.ext", "stem 2.ext", "stem 3.ext", ... in the folder whose status
/// cannot be queried (symbolic links followed). Creates nothing.
std::string unique_path(const std::string& folder, std::string_view stem, std::string_view extension);

/// Writes the bytes durably under the name unique_path picks, claiming it exclusively: when
/// another writer takes that name between the check and the write, the next counted name is
/// tried. Returns the path written, or the file system's error text.
std::expected<std::string, std::string> write_unique_file(const std::string& folder, std::string_view stem,
                                                          std::string_view extension, std::string_view bytes);

namespace detail {
/// The n-th candidate name: n == 1 is "stem.ext", n >= 2 is "stem n.ext".
std::string counted_name(std::string_view stem, std::uint64_t n, std::string_view extension);
}  // namespace detail

}  // namespace mirovane
