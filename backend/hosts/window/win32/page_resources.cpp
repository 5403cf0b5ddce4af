// Reading a page file from the Windows program's resources.
#include "hosts/window/win32/page_resources.hpp"

#include <windows.h>

namespace qel::window {

const PageResource* find_page_resource(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  for (const PageResource& file : page_resources())
    if (file.path == path) return &file;
  return nullptr;
}

std::optional<std::string_view> page_resource_bytes(const PageResource& file) {
  // Resources stay mapped for the life of the process; nothing to free.
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(file.id), MAKEINTRESOURCEW(10));
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
}

}  // namespace qel::window
