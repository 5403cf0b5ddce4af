// Fuzz target: Base64 as terminal output travels to the page. The encoding is
// checked against GLib's encoder and decoded back by GLib and by our decoder;
// the unpadded form is the padded one without its "=". The input taken as text
// is decoded too: whatever the decoder accepts must encode back to that text.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "fuzz_check.hpp"

namespace {

using qel::fuzz::check;
using qel::fuzz::finding;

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

  std::string ours = "x";
  check(qel::base64_decode_append(padded, ours) &&
            ours == "x" + std::string(reinterpret_cast<const char*>(data), size),
        "our decoder does not give the bytes back");

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  if (qel::base64_decode_append(text, bytes)) {
    check(qel::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ==
              text,
          "accepted text that is not the encoding of its bytes");
    check(bytes.size() == qel::base64_decoded_size(text), "decoded size");
  } else {
    check(bytes.empty(), "a refused text left bytes behind");
  }
  return 0;
}
