#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/secret.hpp"

namespace qel::credentials {

// A password as the credential store keeps it: UTF-16 code units laid out
// little-endian, without a terminating zero. Every intermediate copy is wiped.
Secret encode_password_blob(std::string_view password);

// The password in a blob; nothing when the blob has an odd number of bytes or an
// unpaired surrogate. An empty blob is the empty password.
std::optional<Secret> decode_password_blob(std::span<const unsigned char> blob);

}  // namespace qel::credentials
