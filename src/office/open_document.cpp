/*
 * Builds a small OpenDocument file as a ZIP archive in memory and returns its bytes, so nothing
 * touches the disk until the package is complete. The kind selects a row of the file-type table,
 * which gives the media type and extension, and also selects the body markup. Entries are added
 * through add_file and set_entry, but libzip writes them only at zip_close, so their data must
 * live until then. The bytes are then read back from the buffer source that the archive was opened
 * on.
 */
#include "office/open_document.hpp"

#include <sys/stat.h>
#include <time.h>
#include <zip.h>

#include <memory>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "workspace/document_kinds.hpp"

namespace mirovane {
namespace {

// The namespaces declared here cover the prefixes used by body_fragment, apart from svg, which the
// title frame declares itself.
constexpr std::string_view kContentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content\n"
    "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
    "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
    "  xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"\n"
    "  office:version=\"1.3\">\n"
    "  <office:body>";
constexpr std::string_view kContentTail = "</office:body>\n</office:document-content>";

constexpr std::string_view kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.3\"/>";

// Ends inside the media-type attribute; the package's media type is appended next and the tail
// closes the quote.
constexpr std::string_view kManifestHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"";
constexpr std::string_view kManifestTail =
    "\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>";

// The title frame: 2 cm from the top left of the page, 24 cm wide and 3 cm high, which fits
// both the 4:3 (28 x 21 cm) and the 16:9 (28 x 15.75 cm) page sizes.
constexpr std::string_view kTitleFrameAttributes =
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" draw:name=\"Title\" "
    "svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"24cm\" svg:height=\"3cm\"";

// Places the title where each kind shows it: in the first cell of a sheet, in a text box on the
// first slide, or as a heading. A kind that is neither "spreadsheet" nor "presentation" gets the
// text document body, in line with the fallback of open_document_type.
std::string body_fragment(std::string_view kind, std::string_view title) {
  // Escaped once for every branch, since a title such as "Q&A" would otherwise make content.xml
  // malformed.
  const std::string escaped = escape_xml(title);
  if (kind == "spreadsheet") {
    return "<office:spreadsheet><table:table table:name=\"Sheet1\"><table:table-row>"
           "<table:table-cell office:value-type=\"string\"><text:p>" +
           escaped + "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>";
  }
  if (kind == "presentation") {
    // A frame without a position and size is a zero-width box: office suites then set the
    // title one character per line. The svg namespace is declared on the frame so that the
    // document head stays the same for every kind.
    return "<office:presentation><draw:page draw:name=\"Slide 1\"><draw:frame " +
           std::string(kTitleFrameAttributes) + "><draw:text-box><text:p>" +
           escaped + "</text:p></draw:text-box></draw:frame></draw:page></office:presentation>";
  }
  return "<office:text><text:h text:outline-level=\"1\">" + escaped +
         "</text:h><text:p>Created in Mirovane Offline Workspace.</text:p></office:text>";
}

// Drops one reference to the source; libzip frees it when the last one goes.
struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// Throws the archive away without writing it, which is what an early return needs. After a
// successful zip_close the pointer must be released instead, or the archive would be freed twice.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

// Keeps a zip_error_t initialised and cleaned up for calls that have no archive yet to hold their
// error.
struct ErrorHolder {
  zip_error_t error;
  ErrorHolder() { zip_error_init(&error); }
  ~ErrorHolder() { zip_error_fini(&error); }
  // The text belongs to the error object, so it is copied into a string before that object goes.
  std::string text() { return zip_error_strerror(&error); }
};

std::string source_error_text(zip_source_t* source) { return zip_error_strerror(zip_source_error(source)); }

// Regular files 0644, the folder 0755 with the MS-DOS directory bit, as zip tools record them.
constexpr zip_uint32_t kFileAttributes = (S_IFREG | 0644u) << 16;
// Unix modes sit in the upper 16 bits and MS-DOS attributes in the low byte: octal 040755 is
// 0x41ED, which gives 0x41ED0010.
constexpr zip_uint32_t kDirAttributes = ((S_IFDIR | 0755u) << 16) | 0x10u;

// Sets method, date and permissions of entry `index`; the ZIP library's text on failure.
std::expected<void, std::string> set_entry(zip_t* archive, zip_int64_t index, zip_int32_t method, zip_uint32_t level,
                                           detail::DosDateTime when, zip_uint32_t attributes) {
  // Callers check for a negative index first; cast to unsigned, it would become a huge entry
  // number.
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, method, level) != 0 ||
      zip_file_set_dostime(archive, i, when.time, when.date, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return std::unexpected(std::string(zip_strerror(archive)));
  }
  return {};
}

// Adds one entry without copying its data: the final 0 given to zip_source_buffer leaves the
// memory with the caller, who must keep it alive and unchanged until zip_close has run.
std::expected<void, std::string> add_file(zip_t* archive, const char* name, std::string_view data, zip_int32_t method,
                                          zip_uint32_t level, detail::DosDateTime when) {
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (source == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
  // On success the archive takes over the source, so it must not be freed here after that.
  const zip_int64_t index = zip_file_add(archive, name, source, 0);
  if (index < 0) {
    zip_source_free(source);  // not taken over by the archive on failure
    return std::unexpected(std::string(zip_strerror(archive)));
  }
  return set_entry(archive, index, method, level, when, kFileAttributes);
}

// The bytes of a buffer source after its archive was closed.
std::expected<std::string, std::string> read_source(zip_source_t* source) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0) return std::unexpected(source_error_text(source));
  if (zip_source_open(source) != 0) return std::unexpected(source_error_text(source));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t n = zip_source_read(source, bytes.data(), bytes.size());
  // The error text is taken before the source is closed, because closing may change the stored
  // error.
  std::string error = n < 0 ? source_error_text(source) : std::string();
  zip_source_close(source);
  if (n < 0) return std::unexpected(std::move(error));
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

// Looks at office rows only, and an unknown kind falls back to the first row instead of failing,
// so callers always get a usable media type and extension.
const FileType& open_document_type(std::string_view kind) {
  for (const FileType& type : kFileTypes) {
    if (type.open_document && type.kind == kind) return type;
  }
  return kFileTypes.front();  // a text document
}

std::string_view open_document_media_type(std::string_view kind) { return open_document_type(kind).content_type; }

std::string_view open_document_extension(std::string_view kind) { return open_document_type(kind).extension; }

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass gives the same result as the five replacements in turn, "&" first.
  for (const char ch : text) {
    // Text that already looks escaped is escaped again: "&lt;" becomes "&amp;lt;" and so shows
    // exactly as typed. Both kinds of quote are covered, so the result also fits inside an
    // attribute value.
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

detail::DosDateTime detail::dos_date_time(std::uint64_t unix_time) {
  // MS-DOS fields cover 1980-01-01 to 2107-12-31; times outside are clamped to the ends.
  constexpr std::uint64_t kFirst = 315532800;     // 1980-01-01 00:00:00 UTC
  // The year field has 7 bits, and 1980 + 127 is 2107. Seconds are stored halved, which makes 58
  // the last value of a minute.
  constexpr std::uint64_t kLast = 4354819198;     // 2107-12-31 23:59:58 UTC
  const time_t t = static_cast<time_t>(unix_time < kFirst ? kFirst : unix_time > kLast ? kLast : unix_time);
  struct tm utc {};
  // UTC keeps the stamps independent of the machine's time zone, and gmtime_r fills a local struct
  // rather than one shared between threads.
  gmtime_r(&t, &utc);
  DosDateTime out;
  // Packs 7 bits of year, 4 of month and 5 of day. With tm_year 124, tm_mon 4 and day 17 this is
  // (44 << 9) | (5 << 5) | 17 = 22705.
  out.date = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  // Packs 5 bits of hour, 6 of minute and 5 of half seconds: 13:45:31 gives (13 << 11) | (45 << 5)
  // | 15 = 28079, which reads back as 13:45:30.
  out.time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return out;
}

// The same kind, title and time give the same contents and entry stamps, since the clock is read
// by the callers. The content and manifest strings are locals here because add_file only points at
// them.
std::expected<std::string, std::string> open_document_package(std::string_view kind, std::string_view title,
                                                              std::uint64_t unix_time) {
  const std::string_view media_type = open_document_media_type(kind);
  std::string content(kContentHead);
  content += body_fragment(kind, title);
  content += kContentTail;
  std::string manifest(kManifestHead);
  manifest += media_type;
  manifest += kManifestTail;
  const detail::DosDateTime when = detail::dos_date_time(unix_time);

  ErrorHolder error;
  // An empty source that libzip grows in memory as the archive is written.
  SourcePtr source(zip_source_buffer_create(nullptr, 0, 0, &error.error));
  if (!source) return std::unexpected(error.text());
  // Declared after the source, so on an early return the archive is discarded before our reference
  // to the source is dropped.
  ArchivePtr archive(zip_open_from_source(source.get(), ZIP_TRUNCATE, &error.error));
  if (!archive) return std::unexpected(error.text());
  // The archive now owns one reference; keep ours to read the bytes back after closing.
  zip_source_keep(source.get());

  constexpr zip_uint32_t kLevel = 6;
  // OpenDocument wants "mimetype" as the first entry and uncompressed, so that a reader can
  // recognise the type from the opening bytes of the file. Moving it or deflating it would break
  // that.
  auto added = add_file(archive.get(), "mimetype", media_type, ZIP_CM_STORE, 0, when);
  // Each step runs only if the one before succeeded, so the error returned below is the first one
  // met.
  if (added) added = add_file(archive.get(), "content.xml", content, ZIP_CM_DEFLATE, kLevel, when);
  if (added) added = add_file(archive.get(), "styles.xml", kStyles, ZIP_CM_DEFLATE, kLevel, when);
  if (added) {
    const zip_int64_t index = zip_dir_add(archive.get(), "META-INF/", 0);
    if (index < 0) return std::unexpected(std::string(zip_strerror(archive.get())));
    // A folder entry has no data to compress, so it is stored.
    added = set_entry(archive.get(), index, ZIP_CM_STORE, 0, when, kDirAttributes);
  }
  if (added) added = add_file(archive.get(), "META-INF/manifest.xml", manifest, ZIP_CM_DEFLATE, kLevel, when);
  if (!added) return std::unexpected(std::move(added.error()));

  // The entries are compressed and written here. On failure the archive stays open, and ArchivePtr
  // discards it after its error text has been copied.
  if (zip_close(archive.get()) != 0) return std::unexpected(std::string(zip_strerror(archive.get())));
  archive.release();  // closed and freed by zip_close
  return read_source(source.get());
}

// Writes to exactly the path given, replacing what is there, whereas create_office_document picks
// a free name. The package is complete before the path is touched, so a failed build leaves an
// existing file alone.
std::expected<void, std::string> create_open_document(const std::string& path, std::string_view kind,
                                                      std::string_view title) {
  auto package = open_document_package(kind, title, unix_seconds_now());
  if (!package) return std::unexpected(std::move(package.error()));
  return fs::write_file_replace(path, *package);
}

}  // namespace mirovane
