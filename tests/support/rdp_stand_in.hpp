#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qel::test {

using namespace std::chrono_literals;

// A stand-in xfreerdp (tests/support/fake-xfreerdp.sh) in a bin directory of its
// own, with a record directory for what it saw; both outside the test's HOME.
// Removed, after releasing a still running stand-in, when the object goes.
class RdpStandIn {
 public:
  RdpStandIn();
  ~RdpStandIn();
  RdpStandIn(const RdpStandIn&) = delete;
  RdpStandIn& operator=(const RdpStandIn&) = delete;

  // PATH with the stand-in's directory first.
  std::string path_value() const;
  // Environment entries for a child that should find and drive the stand-in.
  std::vector<std::string> environment() const;
  // Sets both in this process's own environment.
  void install() const;

  // Waits (bounded) until the stand-in has recorded everything.
  bool wait_started(std::chrono::milliseconds limit = 10s) const;
  // Lets the stand-in end.
  void release() const;

  std::string recorded(const std::string& name) const;  // whole file
  std::vector<std::string> args() const;
  int pid() const;

  const std::string& bin_dir() const { return bin_; }
  const std::string& record_dir() const { return record_; }

 private:
  std::string root_;
  std::string bin_;
  std::string record_;
};

// Reads a whole file ("" when it cannot be read).
std::string read_file(const std::string& path);

}  // namespace qel::test
