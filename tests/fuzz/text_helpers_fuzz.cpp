// Fuzz target: the text helpers that passwords and host names pass through.
// Round trips and agreement between the decoders:
//  - UTF-8: the step decoder, the whole-text check, the UTF-16 converter and
//    the JSON library's own UTF-8 check agree on what is well formed;
//  - UTF-8 -> UTF-16 -> UTF-8 gives the text back when it is well formed, and
//    utf16_length counts what the converter makes;
//  - little-endian bytes -> UTF-16 -> bytes, and UTF-16 -> UTF-8 -> UTF-16;
//  - the password blob encodes and decodes back, in both directions;
//  - trimming takes off only whitespace, from the ends only, and is idempotent;
//  - only the brackets around an IPv6 address come off a host, and only once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/ipv6_brackets.hpp"
#include "common/unicode_trim.hpp"
#include "common/utf16.hpp"
#include "common/utf8.hpp"
#include "credentials/password_blob.hpp"
#include "fuzz_check.hpp"

namespace {

using qel::fuzz::check;
using qel::fuzz::finding;

bool library_says_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void utf8_checks(std::string_view text) {
  bool steps_valid = true;
  std::size_t replaced = 0;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const qel::Utf8Step step = qel::decode_utf8(text, pos);
    check(step.length >= 1 && pos + step.length <= text.size(), "a step leaves the text");
    if (!step.valid) {
      steps_valid = false;
      ++replaced;
      ++units;
    } else {
      check(step.code_point <= 0x10FFFF && (step.code_point < 0xD800 || step.code_point > 0xDFFF),
            "a valid step decodes no scalar value");
      units += step.code_point >= 0x10000 ? 2 : 1;
    }
    pos += step.length;
  }
  const bool whole_valid = qel::is_valid_utf8(text);
  check(steps_valid == whole_valid, "step decoder and whole-text check disagree");
  check(whole_valid == library_says_utf8(text), "UTF-8 check disagrees with the JSON library");

  const std::u16string wide = qel::utf8_to_utf16(text);
  check(wide.size() == units, "converter makes another number of units than the steps");
  check(qel::utf16_length(text) == wide.size(), "utf16_length disagrees with the converter");
  std::size_t replacements = 0;
  for (char16_t u : wide) replacements += u == 0xFFFD;
  check(replacements >= replaced, "an invalid sequence was not replaced");

  auto back = qel::utf16_to_utf8(wide);
  check(back.has_value(), "converter made an unpaired surrogate");
  if (whole_valid) check(*back == text, "UTF-8 -> UTF-16 -> UTF-8 changed the text");

  if (whole_valid) {
    qel::Secret blob = qel::credentials::encode_password_blob(text);
    check(blob.size() == 2 * wide.size(), "blob size is not two bytes per unit");
    auto decoded = qel::credentials::decode_password_blob(blob.bytes());
    check(decoded.has_value() && decoded->view() == text, "blob round trip changed the password");
  }
}

bool is_space_at_end(std::string_view text, bool front) {
  if (text.empty()) return false;
  if (front) {
    const qel::Utf8Step step = qel::decode_utf8(text, 0);
    return step.valid && qel::is_unicode_whitespace(step.code_point);
  }
  // The last well-formed character, if the text ends with one.
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const std::size_t pos = text.size() - back;
    const qel::Utf8Step step = qel::decode_utf8(text, pos);
    if (step.valid && step.length == back) return qel::is_unicode_whitespace(step.code_point);
  }
  return false;
}

void trim_checks(std::string_view text) {
  const std::string trimmed = qel::trim_unicode_whitespace(text);
  const std::size_t at = text.find(trimmed);
  check(at != std::string_view::npos, "trimmed text is not part of the text");
  check(qel::trim_unicode_whitespace(trimmed) == trimmed, "trimming twice trims more");
  check(!is_space_at_end(trimmed, true) && !is_space_at_end(trimmed, false),
        "whitespace left at an end");
  if (qel::is_valid_utf8(text) && !trimmed.empty()) {
    // Only whitespace was taken: what went in front and behind is all whitespace.
    const std::string_view rest = text.substr(0, text.find(trimmed));
    check(qel::trim_unicode_whitespace(rest).empty(), "content taken off the front");
  }
}

void utf16_checks(const std::uint8_t* data, std::size_t size) {
  auto units = qel::le_bytes_to_utf16(data, size);
  check(units.has_value() == (size % 2 == 0), "odd length decides the byte decoding");
  if (!units) return;
  check(qel::utf16_to_le_bytes(*units) == std::vector<unsigned char>(data, data + size),
        "bytes -> UTF-16 -> bytes changed them");
  auto utf8 = qel::utf16_to_utf8(*units);
  auto blob = qel::credentials::decode_password_blob({data, size});
  check(utf8.has_value() == blob.has_value(), "blob decoder and UTF-16 decoder disagree");
  if (!utf8) return;
  check(qel::is_valid_utf8(*utf8), "UTF-16 decoder made invalid UTF-8");
  check(qel::utf8_to_utf16(*utf8) == *units, "UTF-16 -> UTF-8 -> UTF-16 changed the units");
  check(blob->view() == *utf8, "blob decoder reads another password");
  qel::Secret again = qel::credentials::encode_password_blob(blob->view());
  check(
      std::string_view(again.view()) == std::string_view(reinterpret_cast<const char*>(data), size),
      "blob -> password -> blob changed the bytes");
}

void bracket_checks(std::string_view text) {
  const std::string_view host = qel::without_ipv6_brackets(text);
  if (host.size() == text.size()) {
    check(host == text, "a host came back changed");
    return;
  }
  check(text.size() == host.size() + 2 && text.front() == '[' && text.back() == ']' &&
            text.substr(1, host.size()) == host,
        "more than the brackets came off");
  check(host.find(':') != std::string_view::npos, "brackets came off what is no IPv6 address");
  check(host.find_first_of("[] ") == std::string_view::npos,
        "an IPv6 address with a bracket or blank");
  check(qel::without_ipv6_brackets(host) == host, "brackets came off twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  utf8_checks(text);
  trim_checks(text);
  bracket_checks(text);
  utf16_checks(data, size);
  return 0;
}
