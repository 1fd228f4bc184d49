// JSON for the bridge and the metadata files: values are nlohmann-json, read by a reader of
// our own whose failures name the problem and its place ("{message} at line L column C").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace mirovane::json {

/// Free-form values: objects keep their keys in byte-wise sorted order.
using Value = nlohmann::json;
/// Records on the bridge and in metadata files: keys in field order.
using Record = nlohmann::ordered_json;

template <typename T>
using Result = std::expected<T, std::string>;

/// Parses one JSON value with optional white space around it. Objects that repeat a key keep
/// the last value. Nesting deeper than 128 levels is refused.
Result<Value> parse(std::string_view text);

/// How a value is named in a type error: "integer `5`", "string \"x\"", "sequence", "map"...
std::string describe(const Value& value);

/// "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const Value& value, std::string_view expected);

/// Compact text: no spaces, no line breaks, non-ASCII characters as raw UTF-8.
std::string compact(const Record& value);
std::string compact(const Value& value);

/// Compact text written field by field, byte for byte what compact() makes of the same record,
/// for replies of thousands of records where building the tree first costs more than writing
/// it (nlohmann-json writes only whole trees). Keys and values come in the order written.
class Writer {
 public:
  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& number(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  /// A value given as compact text already.
  Writer& raw(std::string_view text);
  /// The text written so far; the writer is empty afterwards.
  std::string take() { return std::exchange(out_, {}); }

 private:
  void separate();
  Writer& open(char bracket);
  Writer& close(char bracket);
  std::string out_;
  bool after_value_ = false;  // a comma goes before the next key or array element
};

/// Two-space indented text without a line feed after the closing brace.
std::string pretty(const Record& value);
std::string pretty(const Value& value);

/// A free-form value copied into a record, keeping its sorted key order.
Record to_record(const Value& value);

/// A pull reader over JSON text for records: typed fields, duplicate and missing keys, each
/// failure carrying its position. Failures leave the reader by an exception that
/// `read_document` turns into the error text; nothing outside this file sees it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  /// Reads an object, calling `on_key` for each key; `on_key` must read the field with one
  /// of the field functions below. Anything but an object fails naming `expected`.
  void read_struct(std::string_view expected, const std::function<void(const std::string& key)>& on_key);

  /// Field readers: refuse a key seen before, then read the colon and a typed value.
  void field(std::string_view key, std::optional<std::string>& slot);
  void field(std::string_view key, std::optional<std::uint64_t>& slot);
  void field(std::string_view key, std::optional<Value>& slot);
  /// A field that must hold an array.
  void sequence_field(std::string_view key, std::optional<Value>& slot);
  /// An unknown key: its value is read and dropped.
  void skip_field();
  /// The colon and the value of a key, whatever its type.
  Value field_value();
  /// The colon and the value of a key: true with the text when it is a string; any other
  /// value is read and dropped.
  bool field_text(std::string& out);

  /// Reads any value; when it is an object, calls `on_key` for each key, which must read the
  /// value with field_value() or skip_field(). Returns whether it was an object.
  bool read_object_or_value(const std::function<void(const std::string& key)>& on_key);

  /// Fails with "missing field `{key}`" unless the slot was filled.
  template <typename T>
  T require(std::optional<T>& slot, std::string_view key) {
    if (!slot) fail("missing field `" + std::string(key) + "`");
    return std::move(*slot);
  }

  /// Fails at the current position with the message.
  [[noreturn]] void fail(const std::string& message) const;

  /// Runs `body`, then checks that only white space follows; a failure becomes its text.
  Result<void> run(const std::function<void(Reader&)>& body);

  // The grammar, in the implementation file.
  struct Impl;

 private:
  friend struct Impl;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
};

/// Runs `read` over the text and checks that only white space follows; any failure becomes
/// its error text.
template <typename T>
Result<T> read_document(std::string_view text, const std::function<T(Reader&)>& read) {
  Reader reader(text);
  std::optional<T> out;
  auto done = reader.run([&](Reader& r) { out.emplace(read(r)); });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*out);
}

}  // namespace mirovane::json
