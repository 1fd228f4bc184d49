// File naming, the OpenDocument package (read back with libzip, libxml2 and a header walk of
// our own) and the creation of a new document in a workspace.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "office/office_document.hpp"
#include "office/open_document.hpp"
#include "test_support.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/location.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

using test::names_in;

// ---------------------------------------------------------------------------------------------
// Naming

struct StemCase {
  // Streamed into the failure message, so that a failing row can be found in the table; the code
  // under test never sees it.
  const char* label;
  std::string title;
  // Returned as it is when the title holds nothing but white space: the last row expects "a/b: c"
  // back with its slash and colon, which a title would lose.
  std::string fallback;
  std::string stem;
};

// Each row is one call, and together they fix the order of the steps. White space of any width is
// trimmed from the ends, and runs of inner spaces shrink to one. Each character outside ASCII
// letters, digits, space, full stop, hyphen and underscore becomes one hyphen, and the result is
// cut at 80 characters. An inner tab is replaced rather than merged with the spaces beside it, so
// "a \t b" gives "a - b" and not "a b".
TEST(SafeFileStem, Table) {
  const std::string x100(100, 'x');
  // With " bc" added the title has 82 characters, and the cut at 80 leaves the space as the last
  // one. The expected stem keeps it: trimming comes before the cut and is not repeated after it.
  const std::string a79(79, 'a');
  // 85 letters of two bytes each make 170 bytes. One hyphen per letter and a cut at 80 characters
  // gives 80 hyphens, while a cut at 80 bytes made first would leave 40.
  std::string e_acute_85;
  for (int i = 0; i < 85; ++i) e_acute_85 += "\xC3\xA9";
  // Some literals are split before a letter, as in "\xA0" "b", because a hex escape takes in all
  // the hex digits that follow it and would swallow the b.
  const std::vector<StemCase> cases = {
      {"plain", "Quarterly plan", "Untitled", "Quarterly plan"},
      {"outer and inner spaces", "  Report   2024  ", "Untitled", "Report 2024"},
      {"colon and slash", "Q1: Plan/Budget", "Untitled", "Q1- Plan-Budget"},
      {"comma and bang", "Hello, world!", "Untitled", "Hello- world-"},
      {"two-byte letters", "Caf\xC3\xA9 Men\xC3\xBC", "Untitled", "Caf- Men-"},
      {"accents and full stop", "r\xC3\xA9sum\xC3\xA9.final", "Untitled", "r-sum-.final"},
      {"three CJK ideographs", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Untitled", "---"},
      {"inner tab", "a \t b", "Untitled", "a - b"},
      {"inner no-break space", "a\xC2\xA0" "b", "Untitled", "a-b"},
      {"leading no-break space", "\xC2\xA0lead", "Untitled", "lead"},
      {"empty", "", "Untitled", "Untitled"},
      {"spaces and tabs only", " \t  \t", "Untitled", "Untitled"},
      {"two full stops", "..", "Untitled", ".."},
      {"100 letters", x100, "Untitled", std::string(80, 'x')},
      {"cut ends in a space", a79 + " bc", "Untitled", a79 + " "},
      // Beyond the listed rows: the rest of White_Space, long encodings, broken bytes.
      {"ideographic spaces around", "\xE3\x80\x80x\xE3\x80\x80", "Untitled", "x"},
      {"next line and line separator at the ends", "\xC2\x85x\xE2\x80\xA8", "Untitled", "x"},
      {"line separator inside", "a\xE2\x80\xA8" "b", "Untitled", "a-b"},
      {"only White_Space of every width", "\xC2\xA0\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\r\n", "Untitled",
       "Untitled"},
      {"four-byte emoji", "a\xF0\x9F\x98\x80" "b", "Untitled", "a-b"},
      {"line breaks inside", "one\r\ntwo", "Untitled", "one--two"},
      {"reserved characters", "a\\b*c?d\"e<f>g|h'i", "Untitled", "a-b-c-d-e-f-g-h-i"},
      {"kept punctuation", "A-z_0.9", "Untitled", "A-z_0.9"},
      {"path climbing", "../etc/passwd", "Untitled", "..-etc-passwd"},
      {"cut counts characters, not bytes", e_acute_85, "Untitled", std::string(80, '-')},
      {"invalid bytes, one hyphen each", "\xFF\xFE" "ab", "Untitled", "--ab"},
      {"truncated sequence at the end", "a\xE2\x82", "Untitled", "a--"},
      {"lone continuation byte", "x\x80y", "Untitled", "x-y"},
      {"other fallback", "   ", "Untitled message", "Untitled message"},
      {"fallback returned as given", "", "a/b: c", "a/b: c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_stem(c.title, c.fallback), c.stem) << c.label;
  }
}

// A row sets up the contents of one folder, then names the file that the search for a free name
// must arrive at.
struct UniqueCase {
  const char* label;
  std::vector<std::string> files;     // made in the folder first
  std::vector<std::string> folders;   // made in the folder first
  std::vector<std::string> dangling;  // symbolic links to nothing
  std::string stem;
  // Given without its full stop. It counts as part of the name, so Plan.odt does not stand in the
  // way of Plan.ods.
  std::string extension;
  std::string expected;  // file name; the folder is missing when empty
};

class UniquePath : public test::TempRoot {};

// The candidates are "stem.ext", then "stem 2.ext", "stem 3.ext" and so on, and the first one that
// does not exist wins. With m.eml and m 2.eml to m 9.eml taken, the answer is m 10.eml; with
// Plan.odt and Plan 3.odt taken, it is Plan 2.odt.
TEST_F(UniquePath, Table) {
  const std::vector<UniqueCase> cases = {
      {"free plain name", {}, {}, {}, "Plan", "odt", "Plan.odt"},
      {"two taken", {"Plan.odt", "Plan 2.odt"}, {}, {}, "Plan", "odt", "Plan 3.odt"},
      {"extension is part of the name", {"Plan.odt", "Plan 2.odt"}, {}, {}, "Plan", "ods", "Plan.ods"},
      {"counter never 1", {"Plan.odt"}, {}, {}, "Plan", "odt", "Plan 2.odt"},
      {"gap is filled", {"Plan.odt", "Plan 3.odt"}, {}, {}, "Plan", "odt", "Plan 2.odt"},
      {"stem ending in a space", {}, {}, {}, "Plan ", "odt", "Plan .odt"},
      {"stem ending in a space, taken", {"Plan .odt"}, {}, {}, "Plan ", "odt", "Plan  2.odt"},
      {"a folder takes the name", {}, {"Plan.odt"}, {}, "Plan", "odt", "Plan 2.odt"},
      {"a dangling link counts as free", {}, {}, {"Plan.odt"}, "Plan", "odt", "Plan.odt"},
      {"counter past 9", {"m.eml", "m 2.eml", "m 3.eml", "m 4.eml", "m 5.eml", "m 6.eml", "m 7.eml", "m 8.eml",
                          "m 9.eml"}, {}, {}, "m", "eml", "m 10.eml"},
  };
  // Numbers the folders unique-0, unique-1 and so on, so that the files of one row cannot take
  // names away from the next.
  int row = 0;
  for (const auto& c : cases) {
    const std::string folder = home_ + "/unique-" + std::to_string(row++);
    test::make_dirs(folder);
    for (const auto& f : c.files) test::write_bytes(folder + "/" + f, "x");
    for (const auto& d : c.folders) test::make_dirs(folder + "/" + d);
    // The target is not there, so a check that follows links finds nothing. The assertion matters
    // because without the link the row would pass just as the plain free name does.
    for (const auto& l : c.dangling) ASSERT_EQ(symlink((folder + "/nowhere").c_str(), (folder + "/" + l).c_str()), 0);
    EXPECT_EQ(unique_path(folder, c.stem, c.extension), folder + "/" + c.expected) << c.label;
  }
  // A missing folder cannot be examined, so the first name is returned.
  EXPECT_EQ(unique_path(home_ + "/missing", "Plan", "odt"), home_ + "/missing/Plan.odt");
}

// ---------------------------------------------------------------------------------------------
// Reading packages back

std::uint16_t le16(const std::string& b, std::size_t at) {
  // at() throws when the position lies past the end, so a short archive fails the test instead of
  // being read out of bounds. The casts to unsigned char come first because char may be signed: a
  // byte such as 0xA9 would be extended with ones and spoil the high half. The bytes 50 4B give
  // 0x4B50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    static_cast<unsigned char>(b.at(at + 1)) << 8);
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  // The low half comes first, so the bytes 50 4B 05 06 give 0x06054B50. The high half is widened
  // before the shift, since a 16-bit value would be promoted to a signed int and could be shifted
  // into its sign bit.
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// One entry as the central directory and its local header record it. Parsed by hand because
// no ZIP reader exposes offsets, extra-field lengths and raw DOS fields of both headers.
struct RawEntry {
  std::string name;
  // The high byte of made_by names the system whose attributes are in external. time and date stay
  // in their packed DOS form, to be compared bit for bit.
  std::uint16_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  // external carries the Unix mode in its upper 16 bits, and local_offset counts from the start of
  // the archive.
  std::uint32_t crc = 0, compressed = 0, size = 0, external = 0, local_offset = 0;
  std::uint16_t central_extra = 0, comment = 0;
  // From the local header:
  std::uint16_t local_needed = 0, local_flags = 0, local_method = 0, local_time = 0, local_date = 0;
  // Kept apart from the central copies so that expect_package can compare the two. A writer that
  // streams may leave these at zero and put the values in a descriptor after the data.
  std::uint32_t local_crc = 0, local_compressed = 0, local_size = 0;
  std::uint16_t local_extra = 0;
  std::string local_name;
  // Not a field of the format but worked out by walk_headers: the place where the entry's bytes
  // begin, after the local header, its name and its extra field.
  std::size_t data_offset = 0;
};

// Entries stand in the order of the central directory; expect_package checks separately that their
// data follows the same order.
struct RawArchive {
  std::vector<RawEntry> entries;
  std::uint32_t central_offset = 0, central_size = 0;
  std::uint16_t archive_comment = 0;
};

// Starts from the end record, goes from there to the central directory, and follows each record's
// offset to its local header. A mismatch is recorded as a failure and the walk goes on, so the
// result may be wrong or, for a short input, empty: callers that index the entries must check
// their number first.
RawArchive walk_headers(const std::string& b) {
  RawArchive out;
  // The end record alone takes 22 bytes. With less, the subtraction below would wrap round to a
  // huge position.
  if (b.size() < 22) {
    ADD_FAILURE() << "too short for a ZIP archive";
    return out;
  }
  const std::size_t eocd = b.size() - 22;  // an archive without comment ends with this record
  EXPECT_EQ(le32(b, eocd), 0x06054b50u) << "end record not at the very end";
  const std::uint16_t count = le16(b, eocd + 10);
  // The record holds two counts, the entries on this disk and the entries in all, which must agree
  // in an archive of a single part.
  EXPECT_EQ(le16(b, eocd + 8), count);
  out.central_size = le32(b, eocd + 12);
  out.central_offset = le32(b, eocd + 16);
  out.archive_comment = le16(b, eocd + 20);
  // The directory has to stop exactly where the end record starts. The sum is made in size_t so
  // that two large 32-bit values cannot wrap round and match by accident.
  EXPECT_EQ(std::size_t{out.central_offset} + out.central_size, eocd) << "something (ZIP64 records?) before the end record";
  std::size_t at = out.central_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    RawEntry e;
    EXPECT_EQ(le32(b, at), 0x02014b50u);
    e.made_by = le16(b, at + 4);
    e.needed = le16(b, at + 6);
    e.flags = le16(b, at + 8);
    e.method = le16(b, at + 10);
    e.time = le16(b, at + 12);
    e.date = le16(b, at + 14);
    e.crc = le32(b, at + 16);
    e.compressed = le32(b, at + 20);
    e.size = le32(b, at + 24);
    // A local is enough for the length, which afterwards is the size of e.name.
    const std::uint16_t name_len = le16(b, at + 28);
    e.central_extra = le16(b, at + 30);
    e.comment = le16(b, at + 32);
    e.external = le32(b, at + 38);
    e.local_offset = le32(b, at + 42);
    e.name = b.substr(at + 46, name_len);
    // Steps over the 46 fixed bytes and the three parts of varying length. For content.xml with no
    // extra field and no comment that is 46 + 11 = 57 bytes.
    at += 46 + name_len + e.central_extra + e.comment;

    const std::size_t l = e.local_offset;
    EXPECT_EQ(le32(b, l), 0x04034b50u) << e.name;
    e.local_needed = le16(b, l + 4);
    e.local_flags = le16(b, l + 6);
    e.local_method = le16(b, l + 8);
    e.local_time = le16(b, l + 10);
    e.local_date = le16(b, l + 12);
    e.local_crc = le32(b, l + 14);
    e.local_compressed = le32(b, l + 18);
    e.local_size = le32(b, l + 22);
    // Both lengths are read again from the local header, because it may differ from the central
    // record and the start of the data depends on the local values alone.
    const std::uint16_t local_name_len = le16(b, l + 26);
    e.local_extra = le16(b, l + 28);
    e.local_name = b.substr(l + 30, local_name_len);
    // For a first entry named mimetype without an extra field: 0 + 30 + 8 + 0 = 38.
    e.data_offset = l + 30 + local_name_len + e.local_extra;
    out.entries.push_back(e);
  }
  // After the last record the cursor must stand on the end record; if it does not, the count or
  // one of the lengths disagrees with the bytes.
  EXPECT_EQ(at, eocd);
  return out;
}

// Every entry's bytes through libzip's reader.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::string data;
};

// Reads the archive in place from the caller's string, which therefore has to live until
// zip_close; as that happens before the return, a temporary will do as argument. A package that
// cannot be opened records a failure and gives an empty vector, so callers check the size before
// they index.
std::vector<ZipEntry> read_with_libzip(const std::string& bytes) {
  std::vector<ZipEntry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which belongs to the string.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS asks for stricter checks of the headers against one another, so that an archive
  // a lenient reader would accept can still fail here.
  zip_t* archive = source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    ADD_FAILURE() << "libzip cannot open the package: " << zip_error_strerror(&error);
    // libzip takes over the source only when the open succeeds, so after a failure it is still
    // ours to free. After a success zip_close releases it.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return out;
  }
  // Begins at -1 so that a call which sets nothing cannot pass for an empty comment.
  int comment_length = -1;
  zip_get_archive_comment(archive, &comment_length, 0);
  EXPECT_EQ(comment_length, 0);
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st), 0);
    // The name is copied because st.name points into the archive, which is closed before the
    // caller sees the entry. The data is given its full size here for zip_fread to fill.
    ZipEntry entry{st.name, st.comp_method, std::string(static_cast<std::size_t>(st.size), '\0')};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr) << st.name;
    if (file != nullptr) {
      // The folder entry has size 0, for which a read of nothing returns 0 and the comparison
      // still holds.
      EXPECT_EQ(zip_fread(file, entry.data.data(), entry.data.size()), static_cast<zip_int64_t>(st.size)) << st.name;
      char extra;
      // Asks for one byte beyond the recorded size: 0 means the data ends there, 1 would mean
      // there is more of it, and -1 is an error.
      EXPECT_EQ(zip_fread(file, &extra, 1), 0) << st.name;
      zip_fclose(file);  // also verifies the CRC
    }
    out.push_back(std::move(entry));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return out;
}

// The string value of an XPath expression over an XML text, or none when it does not parse.
std::optional<std::string> xpath_string(const std::string& xml, const char* expression) {
  // The flags forbid network access and keep the parser quiet on standard error. A text that does
  // not parse shows as none, which no expected string equals.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "entry.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return std::nullopt;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // XPath looks prefixes up in its own context, not in the document's declarations, so each prefix
  // used in an expression has to be registered here first. One that is not makes the evaluation
  // fail and the result none.
  const std::pair<const char*, const char*> namespaces[] = {
      {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
      {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
      {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
      {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
      {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
      {"manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"}};
  for (const auto& [prefix, uri] : namespaces) {
    xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>(prefix), reinterpret_cast<const xmlChar*>(uri));
  }
  std::optional<std::string> out;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx);
  if (result != nullptr) {
    // The cast allocates a new string, which is ours to free, and turns numbers into text, so that
    // count() gives "3". string() of a path that matches nothing gives "" and not none.
    xmlChar* value = xmlXPathCastToString(result);
    out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    xmlXPathFreeObject(result);
  }
  // The context refers to the document, so it is released first.
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Expected texts, written out in full

constexpr std::string_view kTextType = "application/vnd.oasis.opendocument.text";
constexpr std::string_view kSheetType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kSlidesType = "application/vnd.oasis.opendocument.presentation";

// The body goes in as it stands, so the caller must have escaped it already. The text has nine
// lines with no line feed after the last; the body sits on the eighth.
std::string expected_content(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content\n"
         "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
         "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
         "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
         "  xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"\n"
         "  office:version=\"1.3\">\n"
         "  <office:body>" +
         body +
         "</office:body>\n"
         "</office:document-content>";
}

// On one line, with no line feed after the XML declaration or at the end; expect_package checks
// its length of 148 bytes.
const std::string kExpectedStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.3\"/>";

// The manifest lists the package itself as "/" and the two XML parts, three entries in all. The
// mimetype entry, the META-INF folder and the manifest are in the package but not in this list.
std::string expected_manifest(std::string_view media_type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
         "manifest:version=\"1.3\">\n"
         "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
         std::string(media_type) +
         "\"/>\n"
         "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
         "  <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
         "</manifest:manifest>";
}

// All three body functions take the title already escaped. The rows write the escapes out by hand,
// so the writer's escaping is not checked against a copy of itself.
std::string text_body(const std::string& escaped) {
  return "<office:text><text:h text:outline-level=\"1\">" + escaped +
         "</text:h><text:p>Created in Mirovane Offline Workspace.</text:p></office:text>";
}
std::string sheet_body(const std::string& escaped) {
  return "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row><table:table-cell "
         "office:value-type=\"string\"><text:p>" +
         escaped + "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>";
}
// The svg namespace is declared on the frame and not on the root element, which is why the shared
// part in expected_content, and so the other two kinds, stay without it.
std::string slides_body(const std::string& escaped) {
  return "<office:presentation><draw:page draw:name=\"Slide 1\"><draw:frame "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" draw:name=\"Title\" "
         "svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"24cm\" svg:height=\"3cm\"><draw:text-box>"
         "<text:p>" +
         escaped + "</text:p></draw:text-box></draw:frame></draw:page></office:presentation>";
}

// Where the title shows once the content is parsed, per media type.
const char* title_xpath(std::string_view media_type) {
  // Whatever is neither a sheet nor slides falls through to the heading of a text document, just
  // as the writer treats a kind it does not know.
  if (media_type == kSheetType) {
    return "string(/office:document-content/office:body/office:spreadsheet/table:table[@table:name='Sheet1']"
           "/table:table-row/table:table-cell[@office:value-type='string']/text:p)";
  }
  if (media_type == kSlidesType) {
    return "string(/office:document-content/office:body/office:presentation/draw:page[@draw:name='Slide 1']"
           "/draw:frame[@draw:name='Title']/draw:text-box/text:p)";
  }
  return "string(/office:document-content/office:body/office:text/text:h[@text:outline-level='1'])";
}

// 2023-11-14 22:13:20 UTC
constexpr std::uint64_t kFixedTime = 1700000000;
// Seven bits of years since 1980, four of month, five of day: 2023 - 1980 = 43, so the value is
// 22016 + 352 + 14 = 22382.
constexpr std::uint16_t kFixedDosDate = (43 << 9) | (11 << 5) | 14;
// Five bits of hour, six of minute, five of seconds in steps of two: 20 seconds are stored as 10,
// and the value is 45056 + 416 + 10 = 45482.
constexpr std::uint16_t kFixedDosTime = (22 << 11) | (13 << 5) | 10;

// Checks every header field, every entry's bytes and the XML of a package.
void expect_package(const std::string& bytes, std::string_view media_type, const std::string& body,
                    const std::string& title, std::uint16_t dos_date, std::uint16_t dos_time) {
  // The same lines run for many packages, so the trace tells which one failed. A failed ASSERT
  // below leaves this function but not the test that called it.
  SCOPED_TRACE(std::string(media_type) + " / " + title);
  const std::string content = expected_content(body);
  const std::string manifest = expected_manifest(media_type);
  // A guard on the expected texts themselves: an accidental edit of the 401 bytes around the body
  // shows here, apart from any difference in the writer.
  EXPECT_EQ(content.size(), 401 + body.size());
  EXPECT_EQ(kExpectedStyles.size(), 148u);

  struct Want {
    std::string name;
    std::uint16_t method;
    std::string data;
    // Unix mode in the upper 16 bits: a regular file with 0644 is 0x81A4, hence 0x81A40000. The
    // folder adds the DOS directory bit 0x10 in the low byte, giving 0x41ED0010.
    std::uint32_t external;
  };
  // The order is part of what is checked, and the XML checks at the end pick the entries by their
  // index here. Method 0 is stored, 8 is deflated.
  const std::vector<Want> want = {
      {"mimetype", 0, std::string(media_type), (S_IFREG | 0644u) << 16},
      {"content.xml", 8, content, (S_IFREG | 0644u) << 16},
      {"styles.xml", 8, kExpectedStyles, (S_IFREG | 0644u) << 16},
      {"META-INF/", 0, "", ((S_IFDIR | 0755u) << 16) | 0x10u},
      {"META-INF/manifest.xml", 8, manifest, (S_IFREG | 0644u) << 16},
  };

  // libzip's reader: names, order, methods and the inflated bytes.
  const auto entries = read_with_libzip(bytes);
  // The loop indexes entries by the rows of want, so a wrong number has to stop here.
  ASSERT_EQ(entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].name, want[i].name) << i;
    EXPECT_EQ(entries[i].method, want[i].method) << want[i].name;
    EXPECT_EQ(entries[i].data, want[i].data) << want[i].name;
  }

  // Our own walk over the headers.
  const RawArchive raw = walk_headers(bytes);
  EXPECT_EQ(raw.archive_comment, 0);
  ASSERT_EQ(raw.entries.size(), want.size());
  // Where the next local header must begin. The first has to be at 0; for a text document the data
  // of mimetype starts at 38 and is 39 bytes long, so content.xml must begin at 77. A gap or stray
  // bytes between entries would break the chain.
  std::size_t expected_local = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const RawEntry& e = raw.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.local_name, want[i].name);
    EXPECT_EQ(e.local_offset, expected_local) << "entries follow one another with nothing between";
    EXPECT_EQ(e.made_by >> 8, 3) << "attributes are Unix ones";
    EXPECT_LE(e.needed, 20) << "no ZIP64";
    EXPECT_EQ(e.local_needed, e.needed);
    EXPECT_EQ(e.flags, 0) << "no data descriptor, no encryption, level 6 is 'normal'";
    EXPECT_EQ(e.local_flags, 0);
    EXPECT_EQ(e.method, want[i].method);
    EXPECT_EQ(e.local_method, want[i].method);
    EXPECT_EQ(e.date, dos_date);
    EXPECT_EQ(e.time, dos_time);
    EXPECT_EQ(e.local_date, dos_date);
    EXPECT_EQ(e.local_time, dos_time);
    // An extra field, such as one with finer timestamps, would also push the data of mimetype away
    // from its fixed place.
    EXPECT_EQ(e.central_extra, 0);
    EXPECT_EQ(e.local_extra, 0);
    EXPECT_EQ(e.comment, 0);
    EXPECT_EQ(e.external, want[i].external);
    EXPECT_EQ(e.size, want[i].data.size());
    EXPECT_EQ(e.local_size, e.size) << "sizes are in the local header, not in a descriptor";
    EXPECT_EQ(e.local_compressed, e.compressed);
    EXPECT_EQ(e.local_crc, e.crc);
    // Stored data has the same size packed and unpacked. For deflated entries the packed size is
    // left open, as it depends on the compressor.
    if (want[i].method == 0) {
      EXPECT_EQ(e.compressed, e.size);
    }
    expected_local = e.data_offset + e.compressed;
  }
  // After the last entry the chain must end where the central directory starts.
  EXPECT_EQ(expected_local, raw.central_offset);

  // "mimetype": stored right after its 30-byte header and 8-byte name.
  EXPECT_EQ(raw.entries[0].data_offset, 38u);
  // Tools recognise an OpenDocument file by reading these bytes at a fixed place without unpacking
  // anything. That works because the entry comes first, is stored and has no extra field.
  EXPECT_EQ(bytes.substr(38, media_type.size()), media_type);
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");

  // An XML parser of its own reads every XML entry, and finds the title unescaped.
  ASSERT_EQ(entries.size(), 5u);
  // The parser undoes the escapes: "R&amp;D &lt;1&gt;" in the content must come back as the title
  // "R&D <1>".
  EXPECT_EQ(xpath_string(entries[1].data, title_xpath(media_type)), title);
  EXPECT_EQ(xpath_string(entries[1].data, "string(/office:document-content/@office:version)"), "1.3");
  EXPECT_EQ(xpath_string(entries[2].data, "string(/office:document-styles/@office:version)"), "1.3");
  EXPECT_EQ(xpath_string(entries[4].data,
                         "string(/manifest:manifest/manifest:file-entry[@manifest:full-path='/']/@manifest:media-type)"),
            std::string(media_type));
  EXPECT_EQ(xpath_string(entries[4].data, "count(/manifest:manifest/manifest:file-entry)"), "3");
}

// ---------------------------------------------------------------------------------------------
// The package writer

struct PackageCase {
  // Handed to the writer exactly as written, with no normalising on the way, so "Spreadsheet" with
  // a capital gives a text document.
  std::string kind;
  std::string title;
  std::string_view media_type;
  // The whole body expected, with the title escaped by hand.
  std::string body;
};

// The rows cover the three kinds, kinds the writer does not know, and the escaping. A title that
// looks escaped already is escaped once more, "a&amp;b" becoming "a&amp;amp;b", so that a reader
// sees what was typed. Spaces and line breaks in the title are kept, since cleaning it is not the
// writer's work.
TEST(OpenDocumentPackage, EveryKindEntryByEntry) {
  const std::vector<PackageCase> cases = {
      {"document", "Plan", kTextType, text_body("Plan")},
      {"spreadsheet", "Plan", kSheetType, sheet_body("Plan")},
      {"presentation", "Plan", kSlidesType, slides_body("Plan")},
      // Only the command normalises: the writer compares exactly.
      {"Spreadsheet", "Plan", kTextType, text_body("Plan")},
      {"sheet", "Plan", kTextType, text_body("Plan")},
      {"", "", kTextType, text_body("")},
      {"document", "R&D <1>", kTextType, text_body("R&amp;D &lt;1&gt;")},
      {"spreadsheet", "\"quoted\" & 'single'", kSheetType,
       sheet_body("&quot;quoted&quot; &amp; &apos;single&apos;")},
      {"presentation", "a&amp;b", kSlidesType, slides_body("a&amp;amp;b")},
      {"document", "  line\nbreak \xCE\xB1\xCE\xB2 ", kTextType, text_body("  line\nbreak \xCE\xB1\xCE\xB2 ")},
  };
  for (const auto& c : cases) {
    auto bytes = open_document_package(c.kind, c.title, kFixedTime);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    expect_package(*bytes, c.media_type, c.body, c.title, kFixedDosDate, kFixedDosTime);
  }
}

TEST(OpenDocumentPackage, ContentOfATextDocumentLineByLine) {
  auto bytes = open_document_package("document", "Plan", kFixedTime);
  ASSERT_TRUE(bytes.has_value());
  const auto entries = read_with_libzip(*bytes);
  ASSERT_EQ(entries.size(), 5u);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Collects the lines that end in a line feed. The last has none and is added after the loop, so
  // nine lines mean eight line feeds.
  for (std::size_t nl; (nl = entries[1].data.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(entries[1].data.substr(start, nl - start));
  }
  lines.push_back(entries[1].data.substr(start));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7],
            "  <office:body><office:text><text:h text:outline-level=\"1\">Plan</text:h><text:p>Created in Mirovane "
            "Offline Workspace.</text:p></office:text></office:body>");
  EXPECT_EQ(lines[8], "</office:document-content>");
  // Exactly the length of the media type: a line feed after it would make 40.
  EXPECT_EQ(entries[0].data.size(), 39u);
  EXPECT_EQ(entries[4].data.find('\r'), std::string::npos);
}

// Without a size the title frame is a zero-width box and an office suite sets the title one
// character per line; the frame carries a position and a size in the svg namespace.
TEST(OpenDocumentPackage, PresentationTitleFrameHasAPositionAndASize) {
  // A short and a long title must get the same frame, as its size does not depend on the text.
  for (const std::string title : {"Plan", "A long presentation title with several words in it"}) {
    auto bytes = open_document_package("presentation", title, kFixedTime);
    ASSERT_TRUE(bytes.has_value());
    const auto entries = read_with_libzip(*bytes);
    ASSERT_EQ(entries.size(), 5u);
    const std::string frame =
        "/office:document-content/office:body/office:presentation/draw:page[@draw:name='Slide 1']"
        "/draw:frame[@draw:name='Title']";
    // Builds, for "width", string(.../@svg:width). An attribute that is missing, or is in another
    // namespace, gives "" and fails the comparison.
    const auto attribute = [&](const char* name) {
      return xpath_string(entries[1].data, ("string(" + frame + "/@svg:" + name + ")").c_str());
    };
    EXPECT_EQ(attribute("x"), "2cm");
    EXPECT_EQ(attribute("y"), "2cm");
    EXPECT_EQ(attribute("width"), "24cm");
    EXPECT_EQ(attribute("height"), "3cm");
    EXPECT_EQ(xpath_string(entries[1].data, ("string(" + frame + "/draw:text-box/text:p)").c_str()), title);
    // string() looks at the first match alone, so a second frame would go unnoticed by the checks
    // above.
    EXPECT_EQ(xpath_string(entries[1].data, ("count(" + frame + ")").c_str()), "1");
  }
  // The other kinds are byte for byte as before: no svg namespace anywhere in them.
  for (const char* kind : {"document", "spreadsheet"}) {
    auto bytes = open_document_package(kind, "Plan", kFixedTime);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(read_with_libzip(*bytes)[1].data.find("svg"), std::string::npos) << kind;
  }
}

// Nine hours east, the fixed time falls on 15 November at 07:13:20. A writer that used local time
// would get both the date and the time wrong here.
TEST(OpenDocumentPackage, DatesAreUtcWhateverTheLocalZone) {
  const char* old = getenv("TZ");
  // Copied before setenv, which may overwrite or free the text that getenv pointed to. After that,
  // old serves just to tell whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("TZ", "XYZ-9", 1);  // nine hours east of UTC, no zone data needed
  tzset();
  auto bytes = open_document_package("document", "Plan", kFixedTime);
  // The zone is put back before the first assertion, because a failed ASSERT leaves the test at
  // once and later tests in the process would run in the changed zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(bytes.has_value());
  // The loop binds to a member of the returned archive, which keeps the whole temporary alive
  // until the loop ends.
  for (const auto& e : walk_headers(*bytes).entries) {
    EXPECT_EQ(e.local_date, kFixedDosDate) << e.name;
    EXPECT_EQ(e.local_time, kFixedDosTime) << e.name;
  }
}

// Times outside the range of the fields are held at its ends, 1980-01-01 00:00:00 and 2107-12-31
// 23:59:58, rather than wrapped round.
TEST(OpenDocumentPackage, DosDateTimeConversion) {
  struct Case {
    std::uint64_t unix_time;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {kFixedTime, 2023, 11, 14, 22, 13, 20},
      {kFixedTime + 1, 2023, 11, 14, 22, 13, 20},  // two-second resolution, rounded down
      {951782400, 2000, 2, 29, 0, 0, 0},
      {315532800, 1980, 1, 1, 0, 0, 0},
      {0, 1980, 1, 1, 0, 0, 0},  // before 1980: the first time the fields can hold
      {4354819199, 2107, 12, 31, 23, 59, 58},
      {9999999999, 2107, 12, 31, 23, 59, 58},  // past 2107: the last
  };
  for (const auto& c : cases) {
    const auto dos = detail::dos_date_time(c.unix_time);
    // Takes the fields apart with shifts and masks instead of comparing packed values, so a
    // failure shows which part is wrong.
    EXPECT_EQ(dos.date >> 9, c.year - 1980) << c.unix_time;
    EXPECT_EQ((dos.date >> 5) & 15, c.month) << c.unix_time;
    EXPECT_EQ(dos.date & 31, c.day) << c.unix_time;
    EXPECT_EQ(dos.time >> 11, c.hour) << c.unix_time;
    EXPECT_EQ((dos.time >> 5) & 63, c.minute) << c.unix_time;
    // The seconds are stored halved, so an odd one is lost: 21 is stored as 10 and read back as
    // 20, 59 as 29 and read back as 58.
    EXPECT_EQ((dos.time & 31) * 2, c.second) << c.unix_time;
  }
}

class OpenDocumentFile : public test::TempRoot {};

TEST_F(OpenDocumentFile, WritesThePackageDatedWhenTheWriteBegan) {
  // create_open_document takes no time as argument, so the clock itself is fixed to make the dates
  // in the package predictable.
  test::set_fixed_clock(kFixedTime);
  const std::string path = documents_ + "/Plan.odt";
  auto made = create_open_document(path, "presentation", "Plan");
  ASSERT_TRUE(made.has_value()) << made.error();
  expect_package(test::read_bytes(path), kSlidesType, slides_body("Plan"), "Plan", kFixedDosDate, kFixedDosTime);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // The file must get the rights of one made in the ordinary way: with a mask of 022 that is 0644.
  // A private temporary file moved into place with 0600 would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(OpenDocumentFile, ReplacesAnExistingFileWhole) {
  const std::string path = documents_ + "/Plan.odt";
  // Far larger than any package made here, so writing over it without cutting it off would leave
  // the file at 100000 bytes.
  test::write_bytes(path, std::string(100000, 'z'));
  ASSERT_TRUE(create_open_document(path, "document", "Plan").has_value());
  const std::string bytes = test::read_bytes(path);
  EXPECT_LT(bytes.size(), 4096u);
  EXPECT_EQ(read_with_libzip(bytes).size(), 5u);
}

struct WriteFailure {
  const char* label;
  // Names the file operation at which the hook steps in, from opening the file to renaming it.
  std::string op;  // injected through the fault hook; empty for a real failure
  int err;
  // The whole message the caller gets: the system's text for the error, then its number.
  std::string text;
};

TEST_F(OpenDocumentFile, FailuresLeaveNothingBehind) {
  // An ordinary file, used below as if it were a folder.
  test::write_bytes(documents_ + "/plain", "x");
  // A missing folder and a plain file where the folder belongs are real failures.
  auto missing = create_open_document(documents_ + "/missing/Plan.odt", "document", "Plan");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The missing folder must not be created on the way to the failure.
  EXPECT_FALSE(fs::exists(documents_ + "/missing"));
  auto not_dir = create_open_document(documents_ + "/plain/Plan.odt", "document", "Plan");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error(), "Not a directory (os error 20)");

  // Permissions do not bite as root, and a full disk cannot be had: both are injected.
  const std::vector<WriteFailure> injected = {
      {"read-only folder", "open", EACCES, "Permission denied (os error 13)"},
      {"full disk", "write", ENOSPC, "No space left on device (os error 28)"},
      {"flush fails", "fsync", EIO, "Input/output error (os error 5)"},
      {"rename fails", "rename", EROFS, "Read-only file system (os error 30)"},
  };
  // A folder of its own, so that the listing below shows what the writer left there and not the
  // file made above.
  const std::string folder = documents_ + "/target";
  test::make_dirs(folder);
  const std::string path = folder + "/Plan.odt";
  for (const auto& f : injected) {
    // Each failure is tried twice, once with nothing at the target and once with a file that has
    // to survive it.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(f.label) + (existing ? " over an existing file" : ""));
      if (existing) test::write_bytes(path, "old content");
      // The hook is asked at each operation and returns the error number to inject, or 0 to let it
      // go on. The path is compared as well, so that operations on other files are untouched.
      fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
        return op == f.op && p == path ? f.err : 0;
      });
      auto made = create_open_document(path, "document", "Plan");
      // Taken out before the checks, so that their own reads and the removal are not hit, and
      // because the hook refers to variables of this loop.
      fs::testing::set_fault_hook(nullptr);
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), f.text);
      // No partial package, no temporary file; an existing file keeps its old bytes.
      auto dir = fs::Dir::open(folder);
      ASSERT_TRUE(dir.has_value());
      const auto names = dir->entries_lenient();
      if (existing) {
        // One name means that the old file is there and no temporary file is left beside it.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(test::read_bytes(path), "old content");
        // Leaves the folder empty again for the next failure, whose first round expects to find
        // nothing there.
        ASSERT_TRUE(fs::remove_file(path).has_value());
      } else {
        EXPECT_TRUE(names.empty());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The command

class CreateOfficeDocument : public test::TempRoot {
 protected:
  // The base goes first because root_ comes from it. A failed assertion here makes GoogleTest skip
  // the test body.
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
  }
  std::string docs() const { return root_ + "/Documents"; }
};

// Each kind is checked three times: by the normaliser alone, in what the command returns, and in
// the media type of the file written. White space around the word, including the wide Unicode
// kinds, is dropped and ASCII letters are lower-cased. The word must then match a known name in
// full, so "spreadsheets" and "s heet" end up as a text document.
TEST_F(CreateOfficeDocument, KindNormalisation) {
  struct Case {
    std::string input;
    std::string kind;
    std::string extension;
    std::string_view media_type;
  };
  const std::vector<Case> cases = {
      {"document", "document", "odt", kTextType},
      {" Sheet ", "spreadsheet", "ods", kSheetType},
      {"sheet", "spreadsheet", "ods", kSheetType},
      {"ods", "spreadsheet", "ods", kSheetType},
      {"SPREADSHEET", "spreadsheet", "ods", kSheetType},
      {"\xC2\xA0spreadsheet\xE3\x80\x80", "spreadsheet", "ods", kSheetType},
      {"ODP", "presentation", "odp", kSlidesType},
      {"\tslide\n", "presentation", "odp", kSlidesType},
      {"Presentation", "presentation", "odp", kSlidesType},
      {"text", "document", "odt", kTextType},
      {"odt", "document", "odt", kTextType},
      {"doc", "document", "odt", kTextType},
      {"spreadsheets", "document", "odt", kTextType},
      {"", "document", "odt", kTextType},
      {"s heet", "document", "odt", kTextType},
      {"\xEF\xBD\x93heet", "document", "odt", kTextType},  // a full-width s is not lower-cased into ASCII
  };
  // Gives every row its own title, so that no name is taken and none gets a counter.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("kind '" + c.input + "'");
    EXPECT_EQ(normalize_document_kind(c.input), c.kind);
    const std::string title = "Kind " + std::to_string(row++);
    auto doc = create_office_document(root_, c.input, title);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->name, title + "." + c.extension);
    EXPECT_EQ(doc->kind, c.kind);
    const auto entries = read_with_libzip(test::read_bytes(doc->path));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].data, c.media_type);
  }
}

// The calls build on one another. The second title is trimmed to "Plan" and finds Plan.odt taken,
// so it becomes "Plan 2.odt"; the sheet has another extension and keeps the plain name. Each
// success must also leave one upload job in the queue.
TEST_F(CreateOfficeDocument, CleansTheTitleCountsNamesAndQueuesUploads) {
  test::set_fixed_clock(kFixedTime);
  auto first = create_office_document(root_, "document", "Plan");
  auto second = create_office_document(root_, "document", "  Plan ");
  auto sheet = create_office_document(root_, "sheet", "Plan");
  auto cleaned = create_office_document(root_, "document", "Q1: Plan/Budget");
  auto untitled = create_office_document(root_, "document", " \t ");
  // Goes over pointers so that the results are not copied, and stops the test before any of them
  // is read without a value.
  for (const auto* r : {&first, &second, &sheet, &cleaned, &untitled}) ASSERT_TRUE(r->has_value()) << r->error();

  EXPECT_EQ(first->name, "Plan.odt");
  EXPECT_EQ(second->name, "Plan 2.odt");
  EXPECT_EQ(sheet->name, "Plan.ods");
  EXPECT_EQ(cleaned->name, "Q1- Plan-Budget.odt");
  EXPECT_EQ(untitled->name, "Untitled.odt");
  EXPECT_EQ(second->path, docs() + "/Plan 2.odt");
  EXPECT_EQ(second->kind, "document");
  EXPECT_EQ(sheet->kind, "spreadsheet");
  EXPECT_EQ(second->sync_state, "local_pending");
  // The size reported must be that of the finished file on disk.
  EXPECT_EQ(second->size_bytes, test::read_bytes(second->path).size());

  // The heading is the cleaned stem, the package dated by the command's clock.
  expect_package(test::read_bytes(cleaned->path), kTextType, text_body("Q1- Plan-Budget"), "Q1- Plan-Budget",
                 kFixedDosDate, kFixedDosTime);
  expect_package(test::read_bytes(untitled->path), kTextType, text_body("Untitled"), "Untitled", kFixedDosDate,
                 kFixedDosTime);

  const auto jobs = read_sync_queue(root_);
  std::vector<std::string> titles;
  for (const auto& job : jobs) {
    EXPECT_EQ(job.kind, "file_upload");
    EXPECT_EQ(job.detail, "Created offline and waiting for Mirovane Files sync.");
    EXPECT_EQ(job.state, JobState::queued);
    EXPECT_EQ(job.created_at, kFixedTime);
    titles.push_back(job.title);
  }
  // Sorted because all the jobs carry the same time and the test does not depend on their order.
  // "Plan 2.odt" comes before "Plan.ods" since a space sorts before a full stop.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Upload Plan 2.odt", "Upload Plan.ods", "Upload Plan.odt",
                                              "Upload Q1- Plan-Budget.odt", "Upload Untitled.odt"}));
}

// The command must not replace a file that turns up after it found the name free, although
// create_open_document by itself does replace one. It has to go on to the next name.
TEST_F(CreateOfficeDocument, ANameTakenBetweenCheckAndWriteMovesOn) {
  // Makes sure that the hook has a folder to write into.
  test::make_dirs(docs());
  const std::string contested = docs() + "/Plan.odt";
  // Another writer creates the chosen name just as our write begins.
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
    // At the time of this open the name has already been chosen as free. The test for existence
    // lets the other writer act once, and the 0 returned lets the operation go on, so the command
    // has to find the clash itself.
    if (op == "open" && p == contested && !fs::exists(contested)) test::write_bytes(contested, "theirs");
    return 0;
  });
  auto doc = create_office_document(root_, "document", "Plan");
  fs::testing::set_fault_hook(nullptr);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->name, "Plan 2.odt");
  EXPECT_EQ(test::read_bytes(contested), "theirs");
  const auto jobs = read_sync_queue(root_);
  // One job, for the name finally used, and none for the lost attempt.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].title, "Upload Plan 2.odt");
}

TEST_F(CreateOfficeDocument, FailedWriteLeavesNoPackageAndNoJob) {
  for (const auto& [op, err, text] : {std::tuple{"open", EACCES, "Permission denied (os error 13)"},
                                      std::tuple{"write", ENOSPC, "No space left on device (os error 28)"},
                                      std::tuple{"fsync", EIO, "Input/output error (os error 5)"}}) {
    SCOPED_TRACE(op);
    fs::testing::set_fault_hook([&](std::string_view o, const std::string& p) {
      // op is a plain C string, but o is a string_view, so this compares the text and not the
      // pointers.
      return o == op && p == docs() + "/Plan.odt" ? err : 0;
    });
    // The title is the same each round. That works because a failed write leaves nothing behind: a
    // leftover Plan.odt would send the next round to "Plan 2.odt", which the hook does not match.
    auto doc = create_office_document(root_, "document", "Plan");
    fs::testing::set_fault_hook(nullptr);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), text);
    EXPECT_TRUE(names_in(docs()).empty());
    EXPECT_TRUE(names_in(root_ + "/SyncQueue").empty());
  }
}

// The package is written before its job, so when the job fails the command reports the error but
// does not take the finished document away.
TEST_F(CreateOfficeDocument, FailedJobKeepsThePackage) {
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
    // Matches on the folder, since the name of the job's file is not known here. Writing the
    // package is not affected.
    return op == "open" && p.starts_with(root_ + "/SyncQueue/") ? ENOSPC : 0;
  });
  auto doc = create_office_document(root_, "document", "Plan");
  fs::testing::set_fault_hook(nullptr);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), "No space left on device (os error 28)");
  EXPECT_EQ(names_in(docs()), std::vector<std::string>{"Plan.odt"});
  // The package that stays is complete, with all five entries.
  EXPECT_EQ(read_with_libzip(test::read_bytes(docs() + "/Plan.odt")).size(), 5u);
  // The failed job must not leave a partial or temporary file in the queue either.
  EXPECT_TRUE(names_in(root_ + "/SyncQueue").empty());
}

}  // namespace
}  // namespace mirovane
