#include "credentials/store_error_text.hpp"

namespace qel::credentials {

std::string store_error_text(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::unavailable:
      return "Couldn't access platform secure storage: " + error.detail;
    case StoreErrorKind::not_found:
      // Reads and deletes treat a missing password as an answer, not an error;
      // only a write can end up here.
      return "No matching entry found in secure storage";
    case StoreErrorKind::too_long:
      return error.detail;
    case StoreErrorKind::failed:
      break;
  }
  return "Platform secure storage failure: " + error.detail;
}

std::string attribute_limit_text(std::string_view name, std::size_t limit) {
  std::string text = "Attribute '";
  text += name;
  text += "' is longer than platform limit of ";
  text += std::to_string(limit);
  text += " chars";
  return text;
}

}  // namespace qel::credentials
