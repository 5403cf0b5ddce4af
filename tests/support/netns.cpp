/*
 * Builds throwaway network namespaces joined to the test's own by a veth pair, by running the ip
 * command and throwing on any failure. BlackholeAddress gives an address that frames are sent to
 * but nothing answers from; PeerNamespace gives a reachable peer address that vanish can later cut
 * off without closing anything. Names and subnets come from the process id, so processes with
 * different ids get different names, and each object removes its link and namespace when it goes.
 */
#include "netns.hpp"

#include <unistd.h>

#include <stdexcept>

#include "ssh_server.hpp"

namespace qel::test {

namespace {

// Throws with the full command line on a nonzero status, which the constructors' catch blocks rely
// on to undo partial setup.
void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_command(argv).status != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("failed: " + line);
  }
}

}  // namespace

BlackholeAddress::BlackholeAddress() {
  const unsigned id = static_cast<unsigned>(::getpid()) % 100000;
  namespace_ = "qel-blackhole-" + std::to_string(id);
  near_link_ = "qbh" + std::to_string(id) + "a";  // interface names stay under 16 bytes
  const std::string far_link = "qbh" + std::to_string(id) + "b";
  // A /30 in the benchmarking range (198.18.0.0/15), never routed outside.
  const unsigned third = id % 256;
  const unsigned fourth = (id / 256) % 64 * 4;
  const std::string net = "198.19." + std::to_string(third) + ".";
  address_ = net + std::to_string(fourth + 2);

  ip({"netns", "add", namespace_});
  try {
    ip({"link", "add", near_link_, "type", "veth", "peer", "name", far_link, "netns", namespace_});
    ip({"addr", "add", net + std::to_string(fourth + 1) + "/30", "dev", near_link_});
    ip({"link", "set", near_link_, "up"});
    ip({"-n", namespace_, "link", "set", far_link, "up"});
    // No ARP: frames go straight to the far end, which owns no address.
    ip({"neigh", "replace", address_, "lladdr", "02:00:5e:00:00:02", "dev", near_link_, "nud",
        "permanent"});
  } catch (...) {
    run_command({"ip", "link", "del", near_link_});
    run_command({"ip", "netns", "del", namespace_});
    throw;
  }
}

PeerNamespace::PeerNamespace() {
  const unsigned id = static_cast<unsigned>(::getpid()) % 100000;
  namespace_ = "qel-peer-" + std::to_string(id);
  near_link_ = "qpr" + std::to_string(id) + "a";
  far_link_ = "qpr" + std::to_string(id) + "b";
  // A /30 in the other half of the benchmarking range than BlackholeAddress.
  const std::string net = "198.18." + std::to_string(id % 256) + ".";
  // Same split of the id as in BlackholeAddress, so one process's two objects use the same host
  // numbers on 198.18.x and 198.19.x.
  const unsigned fourth = (id / 256) % 64 * 4;
  near_address_ = net + std::to_string(fourth + 1);
  far_address_ = net + std::to_string(fourth + 2);

  ip({"netns", "add", namespace_});
  try {
    ip({"link", "add", near_link_, "type", "veth", "peer", "name", far_link_, "netns", namespace_});
    ip({"addr", "add", near_address_ + "/30", "dev", near_link_});
    ip({"-n", namespace_, "addr", "add", far_address_ + "/30", "dev", far_link_});
    ip({"link", "set", near_link_, "up"});
    ip({"-n", namespace_, "link", "set", far_link_, "up"});
    // Loopback inside the namespace is brought up too, so programs run there can use 127.0.0.1.
    ip({"-n", namespace_, "link", "set", "lo", "up"});
  } catch (...) {
    run_command({"ip", "link", "del", near_link_});
    run_command({"ip", "netns", "del", namespace_});
    throw;
  }
}

PeerNamespace::~PeerNamespace() {
  // run_command rather than ip, so a failed removal does not throw from a destructor.
  run_command({"ip", "link", "del", near_link_});
  run_command({"ip", "netns", "del", namespace_});
}

// Both ends get a permanent neighbour entry pointing at a link address that the code gives to
// neither end, so each side's frames stop reaching the other while links and addresses stay as
// they were.
void PeerNamespace::vanish() {
  const std::string nobody = "02:00:5e:00:00:03";
  ip({"neigh", "replace", far_address_, "lladdr", nobody, "dev", near_link_, "nud", "permanent"});
  ip({"-n", namespace_, "neigh", "replace", near_address_, "lladdr", nobody, "dev", far_link_,
      "nud", "permanent"});
}

BlackholeAddress::~BlackholeAddress() {
  // Deleting the namespace deletes the far end and with it the pair.
  run_command({"ip", "link", "del", near_link_});
  run_command({"ip", "netns", "del", namespace_});
}

}  // namespace qel::test
