// qel-e2e-peers: the SSH peer of the end-to-end journeys and the benchmark, for
// scripts that cannot create users or start sshd themselves (node, shell).
//
// Starts a throwaway login user and a private OpenSSH server on loopback, then
// prints one JSON line on standard output:
//   {"host":"127.0.0.1","port":N,"user":"...","password":"...","fingerprint":"SHA256:..."}
// It reads commands from standard input, one per line:
//   rekey    stop the server, give it a new host key, start it again on the same
//            port, and print the JSON line again (with the new fingerprint)
//   ping     print {"pong":true} (a round trip for the caller's bookkeeping)
//   authorize <public key line>
//            let that key log in as the user (the bench's OpenSSH client beside
//            the program), and print {"authorized":true}
// When standard input ends (the caller closed it, or died), the server is
// stopped and the user with its home and processes is removed. Needs root; without
// it, prints {"skip":"<reason>"} and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "ssh_server.hpp"

namespace {

void print_line(const nlohmann::json& line) {
  std::cout << line.dump() << std::endl;
}

nlohmann::json describe(const qel::test::TestUser& user, const qel::test::SshServer& server) {
  return {{"host", "127.0.0.1"},
          {"port", server.port()},
          {"user", user.name()},
          {"password", user.password()},
          {"fingerprint", server.fingerprint()}};
}

}  // namespace

int main() {
  if (!qel::test::running_as_root()) {
    print_line({{"skip", "needs root: starts sshd and creates a login user (CI runs as root)"}});
    return 0;
  }
  // A caller that dies closes our standard input; a terminal's hang-up or an
  // interrupt must not skip the clean-up either, so those end the read loop too.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction stop {};
  stop.sa_handler = [](int) { ::close(STDIN_FILENO); };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);

  try {
    qel::test::TestUser user;
    // A shell prompt that is easy to find in the terminal, whatever the user name.
    user.write_file(".bashrc", "PS1='qel-e2e$ '\n");
    qel::test::SshServer server({user.name()});
    print_line(describe(user, server));
    std::string command;
    while (std::getline(std::cin, command)) {
      if (command == "rekey") {
        server.restart_with_new_host_key();
        print_line(describe(user, server));
      } else if (command.rfind("authorize ", 0) == 0) {
        qel::test::SshServer::authorize_key(user, command.substr(10));
        print_line({{"authorized", true}});
      } else if (command == "ping") {
        print_line({{"pong", true}});
      } else if (!command.empty()) {
        print_line({{"error", "unknown command: " + command}});
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qel-e2e-peers: %s\n", error.what());
    return 1;
  }
  return 0;
}
