#pragma once

#include <string>

namespace qel::wine {

// A build path as a program under Wine names it: build paths are Unix paths,
// and Wine's drive Z: is the Unix root.
inline std::string windows_path(const char* path) {
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return path[0] == '/' ? "Z:" + out : out;
}

}  // namespace qel::wine
