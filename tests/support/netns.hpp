#pragma once

// An IPv4 address that never answers, without any traffic leaving the machine:
// a veth pair whose far end lives in a network namespace of its own and has no
// address, and a permanent neighbour entry for an address nobody owns. A TCP
// connect to it sends SYNs into the namespace, where they are dropped. Needs root.
#include <string>

namespace qel::test {

class BlackholeAddress {
 public:
  BlackholeAddress();
  ~BlackholeAddress();
  BlackholeAddress(const BlackholeAddress&) = delete;
  BlackholeAddress& operator=(const BlackholeAddress&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string namespace_;
  std::string near_link_;
  std::string address_;
};

}  // namespace qel::test
