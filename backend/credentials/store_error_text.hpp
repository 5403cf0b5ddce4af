#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "credentials/password_store.hpp"

namespace qel::credentials {

// The text that follows the saved-password commands' own prefixes, e.g.
// "Couldn't access platform secure storage: " and the store's wording.
std::string store_error_text(const StoreError& error);

// "Attribute '<name>' is longer than platform limit of <limit> chars".
std::string attribute_limit_text(std::string_view name, std::size_t limit);

// The text of stored bytes that are not a password in UTF-16LE.
inline constexpr std::string_view kBadEncodingText = "Data is not UTF-8 encoded";

}  // namespace qel::credentials
