#include "rdp_stand_in.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qel::test {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty string, because the stream then delivers no
  // characters.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RdpStandIn::RdpStandIn() {
  std::string pattern = (fs::temp_directory_path() / "qel-rdp-stand-in.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  bin_ = root_ + "/bin";
  record_ = root_ + "/record";
  fs::create_directories(bin_);
  fs::create_directories(record_);
  fs::create_symlink(QEL_FAKE_XFREERDP, bin_ + "/xfreerdp");
}

RdpStandIn::~RdpStandIn() {
  release();
  // A stand-in that is still running notices the release within 50 ms.
  std::this_thread::sleep_for(100ms);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string RdpStandIn::path_value() const {
  const char* path = std::getenv("PATH");
  return bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::vector<std::string> RdpStandIn::environment() const {
  return {"PATH=" + path_value(), "QEL_FAKE_RDP_DIR=" + record_};
}

void RdpStandIn::install() const {
  const std::string path = path_value();
  setenv("PATH", path.c_str(), 1);
  setenv("QEL_FAKE_RDP_DIR", record_.c_str(), 1);
}

bool RdpStandIn::wait_started(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(record_ + "/started")) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void RdpStandIn::release() const {
  std::ofstream(record_ + "/release").put('\n');
}

std::string RdpStandIn::recorded(const std::string& name) const {
  return read_file(record_ + "/" + name);
}

std::vector<std::string> RdpStandIn::args() const {
  std::vector<std::string> out;
  std::istringstream in(recorded("args"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int RdpStandIn::pid() const {
  // std::stoi throws on a missing or empty pid file, and that case becomes -1.
  try {
    return std::stoi(recorded("pid"));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace qel::test
