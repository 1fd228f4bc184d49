// The interface file table and the lookup that answers every request of the web view.
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/webview/assets.hpp"
#include "shell/webview/interface_files.hpp"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

// Copies the bytes into a string of its own, so the text stays usable after the temporary lookup
// result is gone.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files the table was generated from, by table path.
std::vector<std::pair<std::string, std::string>> embedded_files() {
  // Table paths start with a slash and use forward slashes, so a file x.js in the assets folder
  // becomes "/assets/x.js".
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path dir = MIROVANE_EMBEDDED_DIR;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (item.is_regular_file()) out.emplace_back("/" + fs::relative(item.path(), dir).generic_string(), read_file(item.path()));
  }
  // Directory iteration has no fixed order; sorting makes the list comparable with the table index
  // by index.
  std::ranges::sort(out);
  return out;
}

// The script and style sheet have hashed names that can change with a build, so they are found by
// extension. The first match in table order wins, and an empty string means there is none.
std::string path_with_extension(const std::string& extension) {
  for (const auto& entry : interface_files()) {
    if (entry.path.starts_with("/assets/") && entry.path.ends_with(extension)) return std::string(entry.path);
  }
  return {};
}

// A small table made in the test, for the steps the interface's own files do not reach.
class HandMadeTable {
 public:
  // Keeps the compressed bytes together with the original length, which a lookup checks after
  // decompressing. The size variable goes in as the room available and comes back as the length
  // written, so the buffer is cut to it.
  void add(std::string path, const std::string& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          &size, out.data());
    out.resize(size);
    files_.push_back({std::move(path), std::move(out), bytes.size()});
  }
  // Stores bytes that are no valid Brotli stream, with whatever original size the test wants to
  // claim.
  void add_corrupt(std::string path, std::size_t claimed_size) {
    files_.push_back({std::move(path), {0xde, 0xad, 0xbe, 0xef}, claimed_size});
  }
  // Sorts by path first, as the interface table is, so files may be added in any order. The
  // entries are rebuilt on each call, so take the table after the last add.
  AssetTable table() {
    std::ranges::sort(files_, {}, &File::path);
    entries_.clear();
    for (const auto& file : files_) entries_.push_back({file.path, file.compressed, file.size});
    return entries_;
  }

 private:
  struct File {
    std::string path;
    std::vector<std::uint8_t> compressed;
    std::size_t size;
  };
  std::vector<File> files_;
  std::vector<AssetEntry> entries_;
};

// The sizes must match before the loop, which uses the same index for both lists.
TEST(InterfaceTable, HoldsExactlyTheBuildOutputSortedByPath) {
  const auto files = embedded_files();
  const AssetTable table = interface_files();
  ASSERT_EQ(table.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(table[i].path, files[i].first);
  EXPECT_TRUE(std::ranges::is_sorted(table, {}, &AssetEntry::path));
}

// Compares each decompressed answer with the file on disk, so a damaged or stale entry shows up
// under its path.
TEST(InterfaceTable, EveryFileAnswersByteIdenticalWithTheTypeOfItsExtension) {
  for (const auto& [path, bytes] : embedded_files()) {
    SCOPED_TRACE(path);
    const auto asset = lookup_asset(interface_files(), path);
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(text_of(asset->bytes), bytes);
    EXPECT_EQ(asset->content_type, content_type_for(path));
  }
}

// The hashed names found in the table must also be the ones the page asks for; otherwise the page
// would load but its script would be answered with HTML.
TEST(InterfaceTable, HasTheFourInterfaceFilesWithTheirTypes) {
  const auto script = path_with_extension(".js");
  const auto style = path_with_extension(".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  EXPECT_EQ(lookup_asset(interface_files(), "/index.html")->content_type, "text/html");
  EXPECT_EQ(lookup_asset(interface_files(), script)->content_type, "text/javascript");
  EXPECT_EQ(lookup_asset(interface_files(), style)->content_type, "text/css");
  EXPECT_EQ(lookup_asset(interface_files(), "/mirovane-mark.svg")->content_type, "image/svg+xml");
  // The entry page refers to the script and the style sheet by their hashed names.
  const auto page = text_of(lookup_asset(interface_files(), "/index.html")->bytes);
  EXPECT_NE(page.find("src=\"" + script + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"" + style + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/mirovane-mark.svg\""), std::string::npos);
}

TEST(InterfaceTable, StoresEveryFileCompressed) {
  for (const auto& entry : interface_files()) {
    SCOPED_TRACE(std::string(entry.path));
    // Larger files must shrink to less than a third: an entry of 9000 bytes may take at most 2999.
    // Small ones may not compress that well and only have to differ from the original.
    if (entry.size > 4096) {
      EXPECT_LT(entry.brotli.size() * 3, entry.size);
    }
    // The leading slash is cut off because joining a path with an absolute one would drop the
    // folder in front of it.
    EXPECT_NE(text_of(std::vector<std::uint8_t>(entry.brotli.begin(), entry.brotli.end())),
              read_file(fs::path(MIROVANE_EMBEDDED_DIR) / std::string(entry.path).substr(1)));
  }
}

// Compares answers with the entry page read from disk, not with another lookup, so a fault common
// to all lookups can't hide.
class Lookup : public ::testing::Test {
 protected:
  std::string entry_page() const { return read_file(fs::path(MIROVANE_EMBEDDED_DIR) / "index.html"); }
  void expect_entry_page(std::string_view path) const {
    SCOPED_TRACE(std::string(path));
    const auto asset = lookup_asset(interface_files(), path);
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(text_of(asset->bytes), entry_page());
    EXPECT_EQ(asset->content_type, "text/html");
  }
};

TEST_F(Lookup, RootAndBareAddressAnswerTheEntryPage) {
  expect_entry_page("/");
  expect_entry_page("");
}

// A missing file is not an error: the entry page answers for it. The type follows the file that
// was found, so even a missing .js path comes back as text/html.
TEST_F(Lookup, UnknownPathsAnswerTheEntryPageAsHtml) {
  expect_entry_page("/settings");
  expect_entry_page("/office/new");
  expect_entry_page("/assets/index-Missing0.js");
  expect_entry_page("/assets/");
}

TEST_F(Lookup, IndexWithoutExtensionTakesTheHtmlStep) { expect_entry_page("/index"); }

// One slash at the end is dropped before the search, and the type still comes from the script's
// own name.
TEST_F(Lookup, ScriptPathWithTrailingSlashAnswersTheScript) {
  const auto script = path_with_extension(".js");
  const auto asset = lookup_asset(interface_files(), script + "/");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(text_of(asset->bytes), read_file(fs::path(MIROVANE_EMBEDDED_DIR) / script.substr(1)));
  EXPECT_EQ(asset->content_type, "text/javascript");
}

// Escapes are decoded before the table is searched, and their hex digits may be in either case.
TEST_F(Lookup, PercentEscapedHyphenAnswersTheIcon) {
  const auto asset = lookup_asset(interface_files(), "/mirovane%2Dmark.svg");
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(text_of(asset->bytes), read_file(fs::path(MIROVANE_EMBEDDED_DIR) / "mirovane-mark.svg"));
  EXPECT_EQ(asset->content_type, "image/svg+xml");
  EXPECT_EQ(lookup_asset(interface_files(), "/mirovane%2dmark.svg")->content_type, "image/svg+xml");
}

// After one slash is removed the name still ends in a slash, matches nothing and falls through to
// the entry page.
TEST_F(Lookup, OnlyOneTrailingSlashIsRemoved) {
  const auto script = path_with_extension(".js");
  EXPECT_EQ(lookup_asset(interface_files(), script + "//")->content_type, "text/html");
}

TEST(LookupSteps, TriesNameThenHtmlThenIndexThenTheEntryPage) {
  HandMadeTable files;
  files.add("/index.html", "entry");
  files.add("/guide", "guide exact");
  files.add("/guide.html", "guide html");
  files.add("/help.html", "help html");
  files.add("/help/index.html", "help folder");
  files.add("/docs/index.html", "docs folder");
  const AssetTable table = files.table();
  EXPECT_EQ(text_of(lookup_asset(table, "/guide")->bytes), "guide exact");
  EXPECT_EQ(lookup_asset(table, "/guide")->content_type, "application/octet-stream");
  EXPECT_EQ(text_of(lookup_asset(table, "/help")->bytes), "help html");
  EXPECT_EQ(text_of(lookup_asset(table, "/docs")->bytes), "docs folder");
  EXPECT_EQ(lookup_asset(table, "/docs")->content_type, "text/html");
  EXPECT_EQ(text_of(lookup_asset(table, "/docs/")->bytes), "docs folder");
  EXPECT_EQ(text_of(lookup_asset(table, "/nothing")->bytes), "entry");
  EXPECT_EQ(text_of(lookup_asset(table, "nothing")->bytes), "entry");
}

// A damaged entry doesn't end the search. "/broken.js" fails to decompress, so the next step tries
// "/broken.js.html" and finds it; "/a.txt" has no further candidate and ends at the entry page.
TEST(LookupSteps, AFileThatDoesNotDecompressCountsAsMissingAtItsStep) {
  HandMadeTable files;
  files.add("/index.html", "entry");
  files.add_corrupt("/broken.js", 100);
  files.add("/broken.js.html", "next step");
  files.add("/short.txt", "abc");
  const AssetTable table = files.table();
  EXPECT_EQ(text_of(lookup_asset(table, "/broken.js")->bytes), "next step");
  // A size that does not match what the bytes decompress to is a failure too.
  HandMadeTable lying;
  lying.add("/index.html", "entry");
  lying.add_corrupt("/a.txt", 0);
  EXPECT_EQ(text_of(lookup_asset(lying.table(), "/a.txt")->bytes), "entry");
}

// The error names the request after clean-up: no leading slash, no trailing slash and escapes
// decoded. The root is reported as index.html, and an entry page that can't be decompressed gives
// the same error as one that is absent.
TEST(LookupSteps, WithoutAnEntryPageFailsNamingTheRequestedName) {
  HandMadeTable files;
  files.add("/app.js", "script");
  const AssetTable table = files.table();
  EXPECT_EQ(text_of(lookup_asset(table, "/app.js")->bytes), "script");
  EXPECT_EQ(lookup_asset(table, "/missing/page").error(), "asset not found: missing/page");
  EXPECT_EQ(lookup_asset(table, "/").error(), "asset not found: index.html");
  EXPECT_EQ(lookup_asset(table, "/caf%C3%A9/").error(), "asset not found: caf\u00e9");

  HandMadeTable corrupt_entry;
  corrupt_entry.add_corrupt("/index.html", 10);
  EXPECT_EQ(lookup_asset(corrupt_entry.table(), "/x").error(), "asset not found: x");
}

// The table holds plain names, so a request matches only after decoding. %FF can't occur in UTF-8
// and becomes U+FFFD; %E2%82 is the start of a three-byte character cut short and becomes a single
// U+FFFD. "%zz" is no escape and stays as written.
TEST(LookupSteps, DecodesPercentEscapesWithReplacementForInvalidUtf8) {
  HandMadeTable files;
  files.add("/index.html", "entry");
  files.add("/caf\u00e9.txt", "accented");
  files.add("/\uFFFD.txt", "replaced");
  files.add("/a b.txt", "spaced");
  files.add("/100%zz.txt", "literal percent");
  const AssetTable table = files.table();
  EXPECT_EQ(text_of(lookup_asset(table, "/caf%C3%A9.txt")->bytes), "accented");
  EXPECT_EQ(text_of(lookup_asset(table, "/%FF.txt")->bytes), "replaced");
  EXPECT_EQ(text_of(lookup_asset(table, "/%E2%82.txt")->bytes), "replaced");  // one U+FFFD for the whole sequence
  EXPECT_EQ(text_of(lookup_asset(table, "/a%20b.txt")->bytes), "spaced");
  EXPECT_EQ(text_of(lookup_asset(table, "/100%zz.txt")->bytes), "literal percent");
}

TEST(LookupSteps, DecompressesAnewForEveryRequest) {
  HandMadeTable files;
  files.add("/index.html", "entry");
  const AssetTable table = files.table();
  auto first = lookup_asset(table, "/");
  // Changes the caller's copy; the next lookup must still give the original text, so answers share
  // no buffer.
  first->bytes[0] = 'X';
  EXPECT_EQ(text_of(lookup_asset(table, "/")->bytes), "entry");
}

// Letter case doesn't matter, and only a dot in the last path segment counts: "/v1.2/README" has
// no extension. Unknown and missing extensions both give the general binary type.
TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-AbC.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-AbC.css"), "text/css");
  EXPECT_EQ(content_type_for("/mirovane-mark.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/MARK.SVG"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/data.json"), "application/json");
  EXPECT_EQ(content_type_for("/font.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/README"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/v1.2/README"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/archive.xyz"), "application/octet-stream");
}

// An incomplete or non-hex escape is kept as text and decoding goes on after it, so "%g1%41" gives
// "%g1A". The two bytes ff and fe are each invalid alone and give two replacements. A plus sign is
// not turned into a space, as it would be in form data.
TEST(PercentDecode, KeepsMalformedEscapesAndReplacesInvalidBytes) {
  EXPECT_EQ(percent_decode_lossy("/a%2Fb"), "/a/b");
  EXPECT_EQ(percent_decode_lossy("%"), "%");
  EXPECT_EQ(percent_decode_lossy("%4"), "%4");
  EXPECT_EQ(percent_decode_lossy("%g1%41"), "%g1A");
  EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\u00e9");
  EXPECT_EQ(percent_decode_lossy("%C3"), "\uFFFD");
  EXPECT_EQ(percent_decode_lossy("%ff%fe"), "\uFFFD\uFFFD");
  EXPECT_EQ(percent_decode_lossy("+"), "+");
}

}  // namespace
}  // namespace mirovane
