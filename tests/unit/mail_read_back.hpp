// A message as a receiving client reads it, with GMime's own parser: for tests of what went out.
#pragma once

#include <gmime/gmime.h>

#include <string>

namespace mirovane::test {

// Copies the text byte by byte and writes a carriage return before each line feed, so "a\nb" (3
// bytes) becomes "a\r\nb" (4 bytes). Input should hold bare line feeds, since a CR LF pair already
// there gains a second carriage return.
inline std::string lf_to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// A message read back as a receiving client reads it.
struct ReadBack {
  std::string from, to, subject, message_id, date, body, mime_version, transfer_encoding, content_type;
  // True when the X-Mirovane-Offline header has a non-empty value; the value itself, such as
  // "queued" or "draft", is not kept.
  bool marker = false;
};

inline ReadBack read_back(const std::string& bytes) {
  g_mime_init();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  ReadBack out;
  if (message == nullptr) return out;
  // A missing header reads as an empty string, because a std::string must not be built from a null
  // pointer.
  const auto header = [&](const char* name) {
    const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
    return value ? std::string(value) : std::string();
  };
  const auto addresses = [](InternetAddressList* list) {
    // The returned text belongs to the caller, so it is copied into a std::string before g_free
    // releases it.
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    std::string out_text = text ? text : "";
    g_free(text);
    return out_text;
  };
  out.from = addresses(g_mime_message_get_from(message));
  out.to = addresses(g_mime_message_get_to(message));
  out.subject = g_mime_message_get_subject(message) ? g_mime_message_get_subject(message) : "";
  out.message_id = g_mime_message_get_message_id(message) ? g_mime_message_get_message_id(message) : "";
  out.date = header("Date");
  out.mime_version = header("MIME-Version");
  out.marker = !header("X-Mirovane-Offline").empty();
  GMimeObject* part = g_mime_message_get_mime_part(message);
  out.transfer_encoding = g_mime_object_get_header(part, "Content-Transfer-Encoding");
  out.content_type = g_mime_object_get_header(part, "Content-Type");
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  // Writing the content to a plain memory stream undoes the transfer encoding, so body holds
  // decoded bytes: base64 "aGk=" would arrive as "hi".
  GMimeStream* decoded = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, decoded);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
  // The array belongs to the memory stream, so its bytes are copied before the stream is released.
  // The explicit length keeps zero bytes.
  out.body.assign(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(decoded);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

}  // namespace mirovane::test
