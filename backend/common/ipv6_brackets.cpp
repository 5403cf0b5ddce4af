/*
 * Unwraps "[...]" only when asio parses the inside as IPv6; the answer views the caller's text.
 */
#include "common/ipv6_brackets.hpp"

#include <asio/ip/address_v6.hpp>
#include <string>
#include <system_error>

namespace qel {

std::string_view without_ipv6_brackets(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return host;
  const std::string_view inside = host.substr(1, host.size() - 2);
  std::error_code error;
  (void)asio::ip::make_address_v6(std::string(inside), error);
  return error ? host : inside;
}

}  // namespace qel
