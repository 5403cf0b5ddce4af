// Fuzz target: Base64 as terminal output travels to the page. The encoding is
// checked against GLib's encoder and decoded back by GLib; the unpadded form is
// the padded one without its "=".
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base64.hpp"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) finding(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string padded = qel::base64_encode(data, size);
  const std::string unpadded = qel::base64_encode_unpadded(data, size);
  check(padded.size() == (size + 2) / 3 * 4, "padded length");
  check(
      padded.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos,
      "a character outside the alphabet");
  const std::size_t first_pad = padded.find('=');
  check(first_pad == std::string::npos || first_pad >= padded.size() - 2, "padding inside");
  check(padded.substr(0, padded.find_last_not_of('=') + 1) == unpadded ||
            (size == 0 && unpadded.empty()),
        "unpadded is not padded without its =");

  gchar* reference = g_base64_encode(data, size);
  check(padded == reference, "differs from GLib's encoding");
  g_free(reference);

  gsize decoded_size = 0;
  guchar* decoded = g_base64_decode(padded.c_str(), &decoded_size);
  check(decoded_size == size && (size == 0 || std::memcmp(decoded, data, size) == 0),
        "does not decode back to the bytes");
  g_free(decoded);
  return 0;
}
