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

// A network namespace joined to this one by a veth pair with an address at each
// end: a host that the tests can start servers in, reach, and then make vanish
// without a word. After vanish() frames to it carry a hardware address that
// nobody has, and so do its frames to us: both sides drop them, as when a cable
// is pulled or a machine loses power. Needs root.
class PeerNamespace {
 public:
  PeerNamespace();
  ~PeerNamespace();
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  const std::string& name() const { return namespace_; }
  // The address of the far end, inside the namespace.
  const std::string& address() const { return far_address_; }
  void vanish();

 private:
  std::string namespace_;
  std::string near_link_;
  std::string far_link_;
  std::string near_address_;
  std::string far_address_;
};

}  // namespace qel::test
