// Looking up and decompressing the page's files carried in the Linux program.
#include "hosts/window/gtk/page_files.hpp"

#include <brotli/decode.h>

namespace qel::window {

const PageFile* find_page_file(std::string_view path) {
  // The path must match exactly.
  if (path == "/") path = "/index.html";
  for (const PageFile& file : embedded_page_files())
    if (file.path == path) return &file;
  return nullptr;
}

Result<std::string> decompress_page_file(const PageFile& file) {
  // The buffer is sized from the recorded size. Failed decoding, or output of any other length, is
  // reported as a damaged file.
  std::string plain(file.size, '\0');
  std::size_t decoded = plain.size();
  auto status = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
    return fail("embedded page file " + std::string(file.path) + " is damaged");
  return plain;
}

}  // namespace qel::window
