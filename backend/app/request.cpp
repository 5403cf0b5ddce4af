#include "app/request.hpp"

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "app/commands/arguments.hpp"
#include "common/secure_wipe.hpp"
#include "common/wiping_allocator.hpp"

namespace qel::commands {

namespace {

using nlohmann::json;

// Only for its lexer: a JSON type whose strings, the lexer's token buffer among
// them, wipe every buffer they release.
using WipingJson = nlohmann::basic_json<std::map, std::vector, WipingString, bool, std::int64_t,
                                        std::uint64_t, double, WipingAllocator>;

// Requests come from the page, whose argument objects are flat; deeper input is
// refused before anything walks it.
constexpr std::size_t kMaxDepth = 64;

// The parser also keeps the raw characters of the token it reads in a buffer of
// its own, a plain vector that it empties (without wiping) at each new token and
// that frees its smaller predecessors unwiped as it grows. The text is therefore
// handed to it as  <spaces> [ <text> , "<spaces>" ]:
//  - the leading spaces grow that buffer, before any content has been read, to
//    more than any token of the text needs, so it never reallocates while it
//    holds part of the text;
//  - the trailing string is longer than the buffer, so reading it overwrites
//    every byte the buffer held before the buffer is freed.
// The builder below checks that the wrapper holds exactly the text's value and
// the pad, so the text itself must be one well-formed JSON value.
class PaddedText {
 public:
  explicit PaddedText(std::string_view text)
      : text_(text), lead_(text.size() + 8), trail_(2 * (lead_ + text.size() + 8)) {}

  std::size_t size() const { return lead_ + 1 + text_.size() + 2 + trail_ + 2; }
  std::size_t pad_size() const { return trail_; }

  char at(std::size_t i) const {
    if (i < lead_) return ' ';
    i -= lead_;
    if (i == 0) return '[';
    i -= 1;
    if (i < text_.size()) return text_[i];
    i -= text_.size();
    if (i == 0) return ',';
    if (i == 1) return '"';
    i -= 2;
    if (i < trail_) return ' ';
    i -= trail_;
    return i == 0 ? '"' : ']';
  }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    Iterator(const PaddedText* text, std::size_t i) : text_(text), i_(i) {}
    char operator*() const { return text_->at(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const PaddedText* text_ = nullptr;
    std::size_t i_ = 0;
  };

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  std::string_view text_;
  std::size_t lead_;
  std::size_t trail_;
};

enum class Refusal { none, not_json, too_deep, duplicate_key };

// Builds the text's value from the parser's events without recursion. Strings
// are copied straight out of the parser's (wiping) token buffer into their final
// place, each with one allocation of its exact size.
class Builder {
 public:
  using number_integer_t = WipingJson::number_integer_t;
  using number_unsigned_t = WipingJson::number_unsigned_t;
  using number_float_t = WipingJson::number_float_t;
  using string_t = WipingJson::string_t;
  using binary_t = WipingJson::binary_t;

  explicit Builder(std::size_t pad_size) : pad_size_(pad_size) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(number_integer_t value) { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(json(value)); }
  // A template: the library's binary readers call it with a plain string.
  template <class Text>
  bool number_float(number_float_t value, const Text&) {
    return put(json(value));
  }
  bool binary(binary_t&) { return refuse(Refusal::not_json); }

  bool string(string_t& value) {
    if (open_.empty() && wrapper_open_ && elements_ == 1) {
      // The pad: only spaces, of exactly the length that was appended.
      pad_seen_ = value.size() == pad_size_ && value.find_first_not_of(' ') == string_t::npos;
      ++elements_;
      return pad_seen_ || refuse(Refusal::not_json);
    }
    json text(json::value_t::string);
    text.get_ref<std::string&>().assign(value.data(), value.size());
    return put(std::move(text));
  }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    json& object = *open_.back();
    if (object.contains(std::string_view(name.data(), name.size())))
      return refuse(Refusal::duplicate_key);
    key_.assign(name.data(), name.size());
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_token, const Exception&) {
    // The token text may hold part of a password.
    wipe(const_cast<std::string&>(last_token));
    return refuse(Refusal::not_json);
  }

  // The text's value, once the wrapper was read whole.
  bool complete() const { return refusal_ == Refusal::none && closed_ && pad_seen_; }
  Refusal refusal() const { return refusal_ == Refusal::none ? Refusal::not_json : refusal_; }
  json& value() { return value_; }

 private:
  bool refuse(Refusal why) {
    if (refusal_ == Refusal::none) refusal_ = why;
    return false;
  }

  // Places a finished value: the text's value itself, an array element or the
  // value of the pending key. Answers where it now lives.
  json* place(json&& value) {
    if (open_.empty()) {
      if (!wrapper_open_ || elements_ != 0) return nullptr;
      ++elements_;
      value_ = std::move(value);
      return &value_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto [where, added] = parent.get_ref<json::object_t&>().emplace(key_, std::move(value));
    return added ? &where->second : nullptr;
  }

  bool put(json&& value) {
    if (place(std::move(value)) == nullptr) return refuse(Refusal::not_json);
    return true;
  }

  bool open(json::value_t type) {
    if (!wrapper_open_) {
      wrapper_open_ = type == json::value_t::array;
      return wrapper_open_ || refuse(Refusal::not_json);
    }
    if (open_.size() >= kMaxDepth) return refuse(Refusal::too_deep);
    json* container = place(json(type));
    if (container == nullptr) return refuse(Refusal::not_json);
    // Stable while it is open: its parent gains nothing until it is closed.
    open_.push_back(container);
    return true;
  }

  bool close() {
    if (!open_.empty()) {
      open_.pop_back();
      return true;
    }
    closed_ = true;
    return elements_ == 2 || refuse(Refusal::not_json);
  }

  const std::size_t pad_size_;
  json value_;
  std::vector<json*> open_;
  std::string key_;
  bool wrapper_open_ = false;
  bool closed_ = false;
  bool pad_seen_ = false;
  std::size_t elements_ = 0;
  Refusal refusal_ = Refusal::none;
};

const char* refusal_text(Refusal why) {
  switch (why) {
    case Refusal::too_deep:
      return "request nests deeper than 64 levels";
    case Refusal::duplicate_key:
      return "request has a duplicate key";
    default:
      return "request is not valid JSON";
  }
}

// One JSON value read from text, or why not.
Result<json> read_value(std::string_view text) {
  // A byte-order mark at the start is allowed, as by the parser itself.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const PaddedText padded(text);
  Builder builder(padded.pad_size());
  WipingJson::sax_parse(padded.begin(), padded.end(), &builder,
                        nlohmann::detail::input_format_t::json, true);
  // The parser's short-string buffer lived in the frames that just returned.
  scrub_stack();
  if (!builder.complete()) {
    wipe_strings(builder.value());
    return fail(refusal_text(builder.refusal()));
  }
  return std::move(builder.value());
}

}  // namespace

Result<nlohmann::json> parse_json_value(std::string_view text) {
  return read_value(text);
}

Result<Request> parse_request(std::string_view text, RequestIds ids) {
  auto read = read_value(text);
  if (!read) return std::move(read).take_error();
  nlohmann::json parsed = std::move(read).value();
  WipeOnExit wipe_rest(parsed);
  if (!parsed.is_object()) return fail("request is not a JSON object");

  Request request;
  if (ids == RequestIds::required) {
    auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_number_integer()) return fail("request has no integer `id`");
    request.id = *id;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("request has no string `cmd`");
  request.name = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
  return request;
}

}  // namespace qel::commands
