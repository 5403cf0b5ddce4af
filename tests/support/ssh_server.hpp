#pragma once

// Throwaway peers for SSH tests (root only): a login user made for the run and a
// private OpenSSH server on free loopback ports with its own ed25519 host key.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_process.hpp"

namespace qel::test {

struct CommandResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output
};

// Runs a program (absolute path or found on PATH) with the given arguments,
// optionally feeding text to its standard input, and waits for it. Its standard
// error is passed through unless `quiet`.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          bool quiet = false);

// A port that is free on 127.0.0.1 right now (and, most likely, on ::1).
std::uint16_t free_loopback_port();

// A login user created for this run (useradd -m) with a random password that
// contains a blank and non-ASCII letters; its processes are ended and the user
// removed with its home when the object goes.
class TestUser {
 public:
  explicit TestUser(const std::string& shell = "/bin/bash");
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  const std::string& home() const { return home_; }
  uid_t uid() const { return uid_; }

  // Writes a file (path relative to the home) owned by the user.
  void write_file(const std::string& relative, const std::string& bytes) const;
  // Reads a file of the home; empty when it does not exist.
  std::string read_file(const std::string& relative) const;
  bool file_exists(const std::string& relative) const;

 private:
  std::string name_;
  std::string password_;
  std::string home_;
  uid_t uid_ = 0;
};

struct SshServerOptions {
  // Only keyboard-interactive (through PAM) instead of password login.
  bool keyboard_interactive_only = false;
  // Run this instead of the user's shell for every session (ForceCommand).
  std::string force_command = {};
  // Run inside this network namespace, listening on `address` only (for example
  // a PeerNamespace); empty: here, on 127.0.0.1 and ::1.
  std::string network_namespace = {};
  std::string address = {};
  // The host key's type as ssh-keygen -t names it (ed25519, ecdsa, rsa).
  std::string host_key_type = "ed25519";
  // Lines put first in sshd_config, so they win over the fixture's own settings
  // (algorithm lists, LogLevel, Banner, ...).
  std::vector<std::string> extra_config = {};
  // With keyboard_interactive_only: a PAM configuration of this server's own
  // instead of the system's "sshd" one. sshd names its PAM service after the
  // program it was started as, so it is started through a link with a name made
  // for the run, and the configuration goes to /etc/pam.d under that name (and
  // is removed with the server).
  std::vector<std::string> pam_stack = {};
};

// sshd -D -e on 127.0.0.1 and ::1, one free port for both (or in a network
// namespace on one address), allowing only the given users. Stopped (by its pid)
// when the object goes.
class SshServer {
 public:
  SshServer(std::vector<std::string> users, SshServerOptions options = {});
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "SHA256:..." of the current host key, as ssh-keygen shows it.
  std::string fingerprint() const;
  // Stops the server, makes a new host key and starts again on the same port.
  void restart_with_new_host_key();
  // Everything sshd wrote to its standard error (LogLevel DEBUG1).
  std::string log() const;
  // Directory of the server's own files (config, keys, log).
  const std::string& directory() const { return dir_; }
  // Adds a public key line to a user's authorized keys (for comparison clients).
  static void authorize_key(const TestUser& user, const std::string& public_key_line);

 private:
  void make_host_key();
  void write_config();
  bool start();  // false when the port could not be had
  void stop();

  std::vector<std::string> users_;
  SshServerOptions options_;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string program_ = "/usr/sbin/sshd";
  std::string pam_file_;  // the own PAM configuration, when there is one
};

// Skips the current test unless running as root, with the reason.
#define QEL_REQUIRE_ROOT()                                                                 \
  do {                                                                                     \
    if (!::qel::test::running_as_root())                                                   \
      GTEST_SKIP() << "needs root: starts sshd, creates users and network namespaces (CI " \
                      "runs as root)";                                                     \
  } while (0)

}  // namespace qel::test
