#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel::ssh {

// Private key files are a few kilobytes (a 16384-bit RSA key is about 12 KiB);
// anything larger is not one, and a device that never ends must not be read on.
inline constexpr std::size_t kKeyFileLimit = 1024 * 1024;

// The whole file, read into memory that is wiped when released, or
// "无法读取私钥文件：" and the system's reason ("<message> (os error N)").
// `path` is UTF-8. A file larger than kKeyFileLimit is refused with the
// system's text for a file that is too large.
Result<Secret> read_key_file(const std::string& path);

}  // namespace qel::ssh
