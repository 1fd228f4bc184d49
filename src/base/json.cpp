/*
 * Writes JSON text piece by piece with Writer, reads it with Reader, and words the errors for
 * values of the wrong type. Reader's methods build a short-lived Impl around the Reader, so they
 * share one cursor and one depth counter. A failure is thrown as ParseError where it is found and
 * becomes an error result in run(), so the reading calls belong inside a body given to run().
 * There, read_struct hands each key to a callback, which must take the value with a field method
 * before it returns. parse() goes the same way for a single value.
 */
#include "base/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace mirovane::json {
namespace {

struct ParseError {
  std::string text;
};

// Uses the shortest digits that read back as the same value. From 1e16 up and below 1e-5 they take
// an exponent; otherwise ".0" is added when there is no point, so 3 gives "3.0" and 0 gives "0.0".
std::string format_float(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-5);
  const auto res = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buffer, res.ptr);
  if (scientific) {
    // "1e+20" becomes "1e20", as the error texts write exponents.
    if (const auto plus = out.find("e+"); plus != std::string::npos) out.erase(plus + 1, 1);
  } else if (out.find('.') == std::string::npos) {
    out += ".0";
  }
  return out;
}

// Quotes a string the way the error texts show one: quotation marks, backslash escapes for
// quotes, backslashes and control characters, everything else as it is.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// An indent of -1 keeps everything on one line, false leaves non-ASCII characters unescaped, and
// the replace handler puts U+FFFD in place of bytes that are not UTF-8, where the default handler
// would throw.
std::string compact(const Record& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string compact(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string pretty(const Record& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }
std::string pretty(const Value& value) { return value.dump(2, ' ', false, Value::error_handler_t::replace); }

// after_value_ means that a value has just ended at the current level, so whatever follows needs a
// comma. Clearing it here also lets the first value after an opening bracket go without one.
void Writer::separate() {
  if (after_value_) out_.push_back(',');
  after_value_ = false;
}

Writer& Writer::open(char bracket) {
  separate();
  out_.push_back(bracket);
  return *this;
}

// The closed container is itself a value of the level around it, hence the mark. Brackets are not
// matched here; the caller must pair each open with its close.
Writer& Writer::close(char bracket) {
  out_.push_back(bracket);
  after_value_ = true;
  return *this;
}

// string() writes a comma if one is due and then marks a value as ended. The mark is cleared after
// the colon, or the member's own value would get a comma: key a, number 1, key b gives "a":1,"b":
// as it should.
Writer& Writer::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  after_value_ = false;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  separate();
  after_value_ = true;
  // Bytes that are not UTF-8 take compact()'s own replacement, so the two never differ.
  if (!is_valid_utf8(value)) {
    out_ += compact(Value(std::string(value)));
    return *this;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Other bytes, 0x7F and UTF-8 sequences included, wait to be copied as one run. For a"b the
    // loop copies a and writes the escaped quote; the append after the loop copies b.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(value, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_.push_back(hex[c >> 4]);
        out_.push_back(hex[c & 15]);
    }
  }
  out_.append(value, run);
  out_.push_back('"');
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  separate();
  // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room and
  // its error code needs no check.
  char buffer[24];
  const auto res = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, res.ptr);
  after_value_ = true;
  return *this;
}

Writer& Writer::boolean(bool value) { return raw(value ? "true" : "false"); }
Writer& Writer::null() { return raw("null"); }

// The text is not checked, so it must be one complete JSON value; anything else spoils the
// document around it.
Writer& Writer::raw(std::string_view text) {
  separate();
  out_ += text;
  after_value_ = true;
  return *this;
}

Record to_record(const Value& value) { return Record(value); }

// Bytes that end a plain run inside a string: the quote, the backslash, control characters.
constexpr auto kStringStop = [] {
  // Built at compile time, so the scan costs one lookup per byte. Bytes from 0x80 up do not stop a
  // run; string_body checks them as UTF-8 at the end.
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[c] = true;
  stop['"'] = stop['\\'] = true;
  return stop;
}();

// The grammar, one function per production; each failure throws ParseError with the place.
struct Reader::Impl {
  Reader& r;

  // -1 stands for the end of the text. The cast to unsigned char keeps bytes from 0x80 up
  // positive, so none of them is mistaken for it.
  int peek() const { return r.pos_ < r.text_.size() ? static_cast<unsigned char>(r.text_[r.pos_]) : -1; }
  void eat() { ++r.pos_; }
  int next() { return r.pos_ < r.text_.size() ? static_cast<unsigned char>(r.text_[r.pos_++]) : -1; }

  // " at line L column C" for the text before `end`; columns count characters.
  std::string place(std::size_t end) const {
    std::uint64_t line = 1, column = 0;
    for (std::size_t i = 0; i < end && i < r.text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(r.text_[i]);
      if (c == '\n') {
        ++line;
        column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // A failure at what has been read so far.
  [[noreturn]] void error(const std::string& message) const { throw ParseError{message + place(r.pos_)}; }
  // A failure at the character looked at but not yet taken, counting it.
  [[noreturn]] void peek_error(const std::string& message) const {
    // At the end of the text there is no character to count, so the place stays where reading
    // stopped.
    throw ParseError{message + place(r.pos_ < r.text_.size() ? r.pos_ + 1 : r.pos_)};
  }

  int skip_ws() {
    while (r.pos_ < r.text_.size()) {
      const char c = r.text_[r.pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++r.pos_;
    }
    return peek();
  }

  void enter() {
    // Fails when the counter reaches zero, so a start value of n allows n - 1 open containers.
    // This bounds the recursion of value(), and with it the stack that nested input can use.
    if (--r.depth_left_ == 0) peek_error("recursion limit exceeded");
  }
  void leave() { ++r.depth_left_; }

  // The caller has taken the first letter and passes the rest. The wrong character is taken before
  // it is reported, so "nulx" fails at column 4, while "nul" fails as an early end.
  void ident(std::string_view rest) {
    for (char expected : rest) {
      const int c = next();
      if (c < 0) error("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) error("expected ident");
    }
  }

  static int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four digits, the highest first: 00e9 gives 0, 0, 14 and then 14 * 16 + 9 = 233.
  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = next();
      if (c < 0) error("EOF while parsing a string");
      const int d = hex_digit(c);
      if (d < 0) error("invalid escape");
      value = value * 16 + static_cast<unsigned>(d);
    }
    return value;
  }

  // After the opening quote.
  std::string string_body() {
    std::string out;
    bool has_high_bytes = false;
    for (;;) {
      // Copy the plain run in one go.
      std::size_t run = r.pos_;
      // Gathers the bits of the run, so a single test of the top bit afterwards shows whether it
      // held non-ASCII bytes. A pure ASCII string thus skips the UTF-8 check.
      unsigned char seen = 0;
      while (run < r.text_.size()) {
        const auto c = static_cast<unsigned char>(r.text_[run]);
        if (kStringStop[c]) break;
        seen |= c;
        ++run;
      }
      has_high_bytes = has_high_bytes || (seen & 0x80) != 0;
      out.append(r.text_.substr(r.pos_, run - r.pos_));
      r.pos_ = run;
      // Takes the byte that ended the run before judging it, so an error below counts it in the
      // column.
      const int c = next();
      if (c < 0) error("EOF while parsing a string");
      if (c == '"') break;
      if (c != '\\') error("control character (\\u0000-\\u001F) found while parsing a string");
      const int e = next();
      switch (e) {
        case -1: error("EOF while parsing a string");
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = hex4();
          // A trailing surrogate cannot come first, and a leading one must be followed at once by
          // an escaped trailing one, since neither half is a character by itself.
          if (cp >= 0xDC00 && cp <= 0xDFFF) error("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (next() != '\\' || next() != 'u') error("lone leading surrogate in hex escape");
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: error("invalid escape");
      }
    }
    // Raw bytes between the quotes must be UTF-8 too: the reader may be handed any bytes.
    if (has_high_bytes && !is_valid_utf8(out)) error("invalid unicode code point");
    return out;
  }

  // After an optional minus sign has been taken.
  Value number(bool negative) {
    // Steps back over the minus sign the caller has taken, so that from_chars sees it as part of
    // the number.
    const std::size_t start = negative ? r.pos_ - 1 : r.pos_;
    const int first = next();
    if (first < 0) error("EOF while parsing a value");
    bool is_float = false;
    if (first == '0') {
      // A leading zero must stand alone: 0, 0.5 and 0e1 go on, 01 is refused.
      const int c = peek();
      if (c >= '0' && c <= '9') peek_error("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (peek() >= '0' && peek() <= '9') eat();
    } else {
      error("invalid number");
    }
    if (peek() == '.') {
      eat();
      is_float = true;
      const int c = next();
      if (c < 0) error("EOF while parsing a value");
      if (c < '0' || c > '9') error("invalid number");
      while (peek() >= '0' && peek() <= '9') eat();
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      is_float = true;
      if (peek() == '+' || peek() == '-') eat();
      const int c = next();
      if (c < 0) error("EOF while parsing a value");
      if (c < '0' || c > '9') error("invalid number");
      while (peek() >= '0' && peek() <= '9') eat();
    }
    const char* begin = r.text_.data() + start;
    const char* end = r.text_.data() + r.pos_;
    // Without a sign the number becomes a uint64, with a minus sign an int64, and one that fits
    // neither falls through to double. So 18446744073709551615 stays exact, while
    // 18446744073709551616 becomes a rounded floating point value.
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(begin, end, v).ec == std::errc()) return Value(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(begin, end, v).ec == std::errc()) return Value(v);
      }
    }
    double d = 0;
    const auto res = std::from_chars(begin, end, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow has no value.
      bool huge = false;
      for (const char* p = begin; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '1' && *p <= '9') huge = true;
        if (*p == '.') break;
      }
      const auto e = std::string_view(begin, end - begin).find_first_of("eE");
      if (e != std::string_view::npos) huge = std::string_view(begin, end - begin)[e + 1] != '-';
      if (huge) error("number out of range");
      return Value(negative ? -0.0 : 0.0);
    }
    if (!std::isfinite(d)) error("number out of range");
    return Value(d);
  }

  Value value() {
    const int c = skip_ws();
    switch (c) {
      case -1: peek_error("EOF while parsing a value");
      case 'n': eat(); ident("ull"); return Value(nullptr);
      case 't': eat(); ident("rue"); return Value(true);
      case 'f': eat(); ident("alse"); return Value(false);
      case '-': eat(); return number(true);
      case '"': eat(); return Value(string_body());
      case '[': {
        enter();
        eat();
        Value out = Value::array();
        bool first = true;
        while (has_next_element(first)) out.push_back(value());
        leave();
        end_seq();
        return out;
      }
      case '{': {
        enter();
        eat();
        Value out = Value::object();
        bool first = true;
        while (has_next_key(first)) {
          eat();
          std::string key = string_body();
          colon();
          // A key that comes twice keeps its last value here, whereas the methods that fill an
          // optional slot refuse the second one.
          out[std::move(key)] = value();
        }
        leave();
        end_map();
        return out;
      }
      default:
        if (c >= '0' && c <= '9') return number(false);
        peek_error("expected value");
    }
  }

  // On true the cursor stands on the element's first character; on false it is still on the
  // closing bracket, which end_seq takes. `first` lets one element come without a comma: [1 2]
  // fails at the 2, and [1,] is reported as a trailing comma.
  bool has_next_element(bool& first) {
    int c = skip_ws();
    if (c == ']') return false;
    if (c == ',' && !first) {
      eat();
      c = skip_ws();
    } else if (c < 0) {
      peek_error("EOF while parsing a list");
    } else if (first) {
      first = false;
    } else {
      peek_error("expected `,` or `]`");
    }
    if (c == ']') peek_error("trailing comma");
    if (c < 0) peek_error("EOF while parsing a value");
    return true;
  }

  void end_seq() {
    const int c = skip_ws();
    if (c == ']') return eat();
    if (c < 0) peek_error("EOF while parsing a list");
    peek_error("trailing characters");
  }

  // Follows the pattern of has_next_element, but returns true only with the cursor on a quote. The
  // caller has to eat that quote before string_body, which starts behind it.
  bool has_next_key(bool& first) {
    int c = skip_ws();
    if (c == '}') return false;
    if (c == ',' && !first) {
      eat();
      c = skip_ws();
    } else if (c < 0) {
      peek_error("EOF while parsing an object");
    } else if (first) {
      first = false;
    } else {
      peek_error("expected `,` or `}`");
    }
    if (c == '"') return true;
    if (c == '}') peek_error("trailing comma");
    if (c < 0) peek_error("EOF while parsing a value");
    peek_error("key must be a string");
  }

  void colon() {
    const int c = skip_ws();
    if (c == ':') return eat();
    if (c < 0) peek_error("EOF while parsing an object");
    peek_error("expected `:`");
  }

  void end_map() {
    const int c = skip_ws();
    if (c == '}') return eat();
    if (c == ',') peek_error("trailing comma");
    if (c < 0) peek_error("EOF while parsing an object");
    peek_error("trailing characters");
  }

  // The value at the cursor does not have the wanted type: name what is there.
  [[noreturn]] void invalid_type_here(std::string_view expected) {
    // Scalars are read in full so that the message can show them, and a broken one fails with its
    // own syntax error first. Arrays and objects are only named, so the place given is just before
    // their bracket.
    const int c = peek();
    Value found;
    switch (c) {
      case 'n': eat(); ident("ull"); found = nullptr; break;
      case 't': eat(); ident("rue"); found = true; break;
      case 'f': eat(); ident("alse"); found = false; break;
      case '-': eat(); found = number(true); break;
      case '"': eat(); found = string_body(); break;
      case '[': found = Value::array(); break;
      case '{': found = Value::object(); break;
      default:
        if (c >= '0' && c <= '9') {
          found = number(false);
          break;
        }
        peek_error("expected value");
    }
    error(invalid_type(found, expected));
  }

  void trailing() {
    if (skip_ws() >= 0) peek_error("trailing characters");
  }
};

// The cast is needed because Impl holds a non-const reference; error() itself only reads the
// position.
void Reader::fail(const std::string& message) const { Impl{const_cast<Reader&>(*this)}.error(message); }

Result<void> Reader::run(const std::function<void(Reader&)>& body) {
  // Only ParseError is turned into a result, so other exceptions thrown by a callback pass
  // through. The body must read one whole value, since anything but whitespace after it is an
  // error.
  try {
    body(*this);
    Impl{*this}.trailing();
  } catch (ParseError& e) {
    return std::unexpected(std::move(e.text));
  }
  return {};
}

void Reader::read_struct(std::string_view expected, const std::function<void(const std::string&)>& on_key) {
  Impl p{*this};
  const int c = p.skip_ws();
  if (c < 0) p.peek_error("EOF while parsing a value");
  if (c != '{') p.invalid_type_here(expected);
  p.enter();
  p.eat();
  bool first = true;
  while (p.has_next_key(first)) {
    p.eat();
    const std::string key = p.string_body();
    // The cursor is still before the colon. If the callback returned without reading the value,
    // the next has_next_key would meet that colon and fail with "expected `,` or `}`".
    on_key(key);
  }
  p.leave();
  p.end_map();
}

namespace {
// A filled slot is the sign that the key was seen. The check comes before the colon is read, so
// the error points right behind the repeated key.
void check_duplicate(Reader& r, bool seen, std::string_view key) {
  if (seen) r.fail("duplicate field `" + std::string(key) + "`");
}
}  // namespace

void Reader::field(std::string_view key, std::optional<std::string>& slot) {
  check_duplicate(*this, slot.has_value(), key);
  Impl p{*this};
  p.colon();
  const int c = p.skip_ws();
  if (c < 0) p.peek_error("EOF while parsing a value");
  if (c != '"') p.invalid_type_here("a string");
  p.eat();
  slot = p.string_body();
}

void Reader::field(std::string_view key, std::optional<std::uint64_t>& slot) {
  check_duplicate(*this, slot.has_value(), key);
  Impl p{*this};
  p.colon();
  const int c = p.skip_ws();
  if (c < 0) p.peek_error("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') p.eat();
    // number() expects the minus sign to be taken already. It yields an unsigned value for 7, a
    // signed one for -3 and a floating point one for 1.5, and the branches below rely on this.
    const Value n = p.number(c == '-');
    if (n.is_number_unsigned()) {
      slot = n.get<std::uint64_t>();
      return;
    }
    // Only -0 reaches this as a signed zero, and it is accepted as 0. A value such as -3 has the
    // right type but is out of range, hence "invalid value" rather than "invalid type".
    if (n.is_number_integer() && n.get<std::int64_t>() == 0) {
      slot = 0;
      return;
    }
    if (n.is_number_integer()) p.error("invalid value: " + describe(n) + ", expected u64");
    p.error(invalid_type(n, "u64"));
  }
  p.invalid_type_here("u64");
}

void Reader::field(std::string_view key, std::optional<Value>& slot) {
  check_duplicate(*this, slot.has_value(), key);
  Impl p{*this};
  p.colon();
  slot = p.value();
}

// Only the opening bracket is checked; elements of mixed types are accepted, so the caller must
// check them itself.
void Reader::sequence_field(std::string_view key, std::optional<Value>& slot) {
  check_duplicate(*this, slot.has_value(), key);
  Impl p{*this};
  p.colon();
  const int c = p.skip_ws();
  if (c < 0) p.peek_error("EOF while parsing a value");
  if (c != '[') p.invalid_type_here("a sequence");
  slot = p.value();
}

// The value is still parsed in full, so a syntax error or too deep nesting fails the whole read
// even under a key nobody wants.
void Reader::skip_field() {
  Impl p{*this};
  p.colon();
  (void)p.value();
}

// Takes no slot and so does not notice a repeated key; a caller that cares must track that itself.
Value Reader::field_value() {
  Impl p{*this};
  p.colon();
  return p.value();
}

// A value of another type is read and dropped, so the cursor moves on to the next member either
// way. `out` is then left as it was.
bool Reader::field_text(std::string& out) {
  Impl p{*this};
  p.colon();
  if (p.skip_ws() != '"') {
    (void)p.value();
    return false;
  }
  p.eat();
  out = p.string_body();
  return true;
}

// Returns false after reading past a value that is not an object, without calling on_key. For an
// object, the callback has the same duty as in read_struct: to take each value, colon included.
bool Reader::read_object_or_value(const std::function<void(const std::string&)>& on_key) {
  Impl p{*this};
  if (p.skip_ws() != '{') {
    (void)p.value();
    return false;
  }
  p.enter();
  p.eat();
  bool first = true;
  while (p.has_next_key(first)) {
    p.eat();
    on_key(p.string_body());
  }
  p.leave();
  p.end_map();
  return true;
}

// Any type is accepted at the top level, with whitespace around it. On failure the caller gets the
// error text alone, never a partly read value.
Result<Value> parse(std::string_view text) {
  Reader reader(text);
  Value out;
  auto done = reader.run([&](Reader& r) { out = Reader::Impl{r}.value(); });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace mirovane::json
