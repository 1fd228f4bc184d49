#include "sync/outgoing_message.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "base/glib.hpp"

namespace mirovane {
namespace {

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The address of every mailbox in a list, groups' members included; addresses without an "@"
// are not deliverable and are left out.
void collect_addresses(InternetAddressList* list, std::vector<std::string>& out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr != nullptr && std::string_view(addr).find('@') != std::string_view::npos) out.emplace_back(addr);
    }
  }
}

// The written message ends with a line break whether or not the body did; where the typed body
// had none, the last quoted-printable line ends in a soft break ("=") instead, so the body
// decodes to exactly what was typed. A line too long for the "=" is split first, never inside
// an "=XX" escape.
void end_without_line_break(std::string& bytes) {
  if (!bytes.ends_with("\r\n")) return;
  bytes.resize(bytes.size() - 2);
  const auto start = bytes.rfind("\r\n");
  const std::size_t line_start = start == std::string::npos ? 0 : start + 2;
  if (bytes.size() - line_start >= 76) {
    std::size_t cut = line_start + 72;
    while (cut > line_start && (bytes[cut - 1] == '=' || (cut >= 2 && bytes[cut - 2] == '='))) --cut;
    bytes.insert(cut, "=\r\n");
  }
  bytes.append("=\r\n");
}

}  // namespace

std::optional<std::string> mailbox_address(const std::string& text) {
  init_gmime();
  const glib::Object<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  std::vector<std::string> addresses;
  if (list) collect_addresses(list.get(), addresses);
  if (addresses.size() != 1) return std::nullopt;
  return addresses.front();
}

std::string new_message_id(std::string_view from) {
  init_gmime();
  const auto at = from.rfind('@');
  std::string domain = at == std::string_view::npos ? std::string() : std::string(from.substr(at + 1));
  while (!domain.empty() && (domain.back() == '>' || domain.back() == ' ')) domain.pop_back();
  if (domain.empty()) domain = "mirovane.invalid";
  const glib::CharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
  return id.get();
}

std::expected<OutgoingMessage, std::string> build_outgoing_message(const MessageFile& stored, const std::string& from,
                                                                  const std::string& message_id, std::uint64_t date) {
  init_gmime();
  OutgoingMessage out;
  const auto sender = mailbox_address(from);
  if (!sender) return std::unexpected("The sender " + from + " is not one mail address");
  out.sender = *sender;
  const glib::Object<InternetAddressList> senders(internet_address_list_parse(nullptr, from.c_str()));
  const glib::Object<InternetAddressList> to(internet_address_list_parse(nullptr, stored.to.c_str()));
  if (to) collect_addresses(to.get(), out.recipients);
  if (out.recipients.empty()) return std::unexpected("No valid recipient in \u201C" + stored.to + "\u201D");

  const glib::Object<GMimeMessage> message(g_mime_message_new(TRUE));
  internet_address_list_append(g_mime_message_get_from(message.get()), senders.get());
  internet_address_list_append(g_mime_message_get_to(message.get()), to.get());
  g_mime_message_set_subject(message.get(), stored.subject.c_str(), "utf-8");
  GDateTime* when = g_date_time_new_from_unix_utc(static_cast<gint64>(date));
  g_mime_message_set_date(message.get(), when);
  g_date_time_unref(when);
  g_mime_message_set_message_id(message.get(), message_id.c_str());

  // The body's own bytes, which are UTF-8: set_text would pick a charset of its own for them.
  const glib::Object<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
  const glib::Object<GMimeStream> content(g_mime_stream_mem_new_with_buffer(stored.body.data(), stored.body.size()));
  const glib::Object<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(body.get()), wrapper.get());
  g_mime_text_part_set_charset(body.get(), "utf-8");
  // Quoted-printable keeps the wire 7-bit and every line short; the body decodes byte for byte.
  g_mime_part_set_content_encoding(GMIME_PART(body.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));

  GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  const glib::Object<GMimeStream> stream(g_mime_stream_mem_new());
  const gssize written = g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, stream.get());
  g_mime_format_options_free(options);
  if (written < 0) return std::unexpected(std::string("The message could not be written out"));
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  out.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  if (!stored.body.empty() && !stored.body.ends_with('\n')) end_without_line_break(out.bytes);
  return out;
}

}  // namespace mirovane
