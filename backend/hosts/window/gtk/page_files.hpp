// The page's files carried in the Linux program, compressed with Brotli.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qel::window {

// One file of the page, carried in the program compressed with Brotli.
struct PageFile {
  std::string_view path;  // absolute within the page's origin, e.g. "/assets/app.js"
  std::string_view content_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // after decompression
};

// Every file of the page; generated at build time from the bundled page.
std::span<const PageFile> embedded_page_files();

// The file served for a request path: "/" is the entry page. Null when the page
// has no such file.
const PageFile* find_page_file(std::string_view path);

// The file's plain bytes.
Result<std::string> decompress_page_file(const PageFile& file);

}  // namespace qel::window
