// connect_ssh up to the network: which requests end the current session, and the
// TCP step against loopback listeners.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>

#include "ssh/connect.hpp"
#include "ssh/session_registry.hpp"
#include "ssh/tcp_socket.hpp"
#include "system_texts.hpp"

namespace qel::ssh {
// Reaches into the registry to mark it broken, as a failed lock holder would.
struct SshStateTestAccess {
  static void mark_broken(SshState& state) { state.broken_ = true; }
};
}  // namespace qel::ssh

namespace qel::ssh {
namespace {

// A loopback socket bound to a free port, listening or not.
class LoopbackPort {
 public:
  // The zeroed address leaves port 0, so bind lets the kernel pick a free port, which getsockname
  // reads back; a socket that is bound but not listening makes connects to that port refused.
  LoopbackPort(int family, bool listening) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t size;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      size = sizeof(sockaddr_in6);
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Whether a client has connected and waits to be accepted.
  bool has_pending_connection() const {
    // A zero timeout makes poll return at once; POLLIN on a listening socket means a connection is
    // queued for accept.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A bound port with no listener refuses; the answer is the connect-failed text followed by the
// system's message and error code.
TEST(ConnectTcp, RefusedPortGivesTheSystemText) {
  LoopbackPort closed(AF_INET, false);
  auto socket = connect_tcp("127.0.0.1", closed.port());
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error(),
            std::string(test::texts::kConnectFailed) + "Connection refused (os error 111)");
}

// Both IPv4 and IPv6 loopback must give a blocking socket that closes on exec, with 15-second
// receive and send timeouts.
TEST(ConnectTcp, ReachesIpv4AndIpv6LoopbackBlockingWithTimeouts) {
  for (int family : {AF_INET, AF_INET6}) {
    LoopbackPort listener(family, true);
    const char* host = family == AF_INET ? "127.0.0.1" : "::1";
    SCOPED_TRACE(host);
    auto socket = connect_tcp(host, listener.port());
    ASSERT_TRUE(socket) << socket.error();
    const int fd = socket.value().native();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      timeval tv{};
      socklen_t size = sizeof tv;
      ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &size), 0);
      EXPECT_EQ(tv.tv_sec, 15);
      EXPECT_EQ(tv.tv_usec, 0);
    }
  }
}

// Runs connect_ssh to its answer on small pools of its own.
using Answer = Result<std::string>;

// Runs connect_ssh on one-thread pools of its own: the coroutine on workers, with blocking passed
// in as its executor for blocking work. The saved-password reader counts calls and answers an
// empty SavedPasswordRead, with neither password nor error.
struct ConnectRig {
  SshState registry;
  asio::thread_pool workers{1};
  asio::thread_pool blocking{1};
  std::shared_ptr<EventSink> sink;
  int saved_reads = 0;

  Result<std::string> connect(ConnectRequest request) {
    ConnectServices services{registry, sink, blocking.get_executor(), [this](std::string_view) {
                               ++saved_reads;
                               return SavedPasswordRead{};
                             }};
    // asio wants a default-constructible value to hand back.
    auto run = [](ConnectRequest r, ConnectServices s) -> asio::awaitable<std::optional<Answer>> {
      co_return co_await connect_ssh(std::move(r), std::move(s));
    };
    auto future =
        asio::co_spawn(workers, run(std::move(request), std::move(services)), asio::use_future);
    // Blocks the test thread until the coroutine ends; run fills the optional on every path that
    // returns.
    return *future.get();
  }
};

// A request that passes every check unless a case changes it: a named user, password "pw" and an
// 80x24 terminal.
ConnectRequest request_to(std::string host, std::uint16_t port, std::string password = "pw") {
  ConnectRequest r;
  r.host = std::move(host);
  r.port = port;
  r.username = "someone";
  r.password = Secret(std::move(password));
  r.cols = 80;
  r.rows = 24;
  return r;
}

TEST(ConnectSsh, RefusedChecksLeaveTheCurrentSessionAlone) {
  LoopbackPort closed(AF_INET, false);
  struct Case {
    const char* name;
    ConnectRequest request;
    std::string_view error;
  };
  Case cases[] = {
      {"bad host", request_to("bad host", closed.port()), test::texts::kBadHost},
      {"bad port", request_to("127.0.0.1", 0), test::texts::kBadPort},
      {"no password", request_to("127.0.0.1", closed.port(), ""), test::texts::kPasswordMissing},
      {"no saved password", request_to("127.0.0.1", closed.port(), ""),
       test::texts::kNoSavedPassword},
      {"an unknown method", request_to("127.0.0.1", closed.port()),
       test::texts::kUnsupportedLoginMethod},
      {"a key login without a key file", request_to("127.0.0.1", closed.port(), ""),
       test::texts::kKeyFileMissing},
      {"a bad host comes before the method", request_to("bad host", closed.port()),
       test::texts::kBadHost},
  };
  // Fields request_to does not set are changed by index, so these indices must follow the order of
  // the cases above.
  cases[3].request.credential_id = "server-1";
  cases[4].request.auth = "certificate";
  cases[5].request.auth = "key";
  cases[5].request.key_file = "";
  cases[5].request.credential_id = "server-1";  // never read: the key file is missing
  cases[6].request.auth = "certificate";

  ConnectRig rig;
  auto [sender, receiver] = make_session_queue();
  ASSERT_TRUE(rig.registry.install({std::move(sender), "current"}));
  // For each refused request, nothing is posted to the current session's queue, and a later post
  // to "current" still reaches it, so it stays installed.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = rig.connect(std::move(c.request));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    SessionCommand command;
    EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::empty);
    EXPECT_TRUE(rig.registry.post("current", StartCommand{}));
    EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::command);
  }
  // Only the no-saved-password case reads the store; the key case with a credential fails on its
  // missing key file first.
  EXPECT_EQ(rig.saved_reads, 1);
}

TEST(ConnectSsh, ARequestThatPassesEndsTheCurrentSessionEvenWhenItFails) {
  LoopbackPort closed(AF_INET, false);
  ConnectRig rig;
  auto [sender, receiver] = make_session_queue();
  ASSERT_TRUE(rig.registry.install({std::move(sender), "current"}));

  // The trimmed host is the one connected to.
  auto answer = rig.connect(request_to(" 127.0.0.1\u3000", closed.port()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            std::string(test::texts::kConnectFailed) + "Connection refused (os error 111)");
  SessionCommand command;
  // Though the TCP step fails, a request that passed the checks has closed the current session:
  // its queue holds a CloseCommand and then reports closed, and "current" is gone from the
  // registry.
  ASSERT_EQ(receiver.try_receive(command), SessionReceiver::Poll::command);
  EXPECT_TRUE(std::holds_alternative<CloseCommand>(command));
  EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::closed);
  auto post = rig.registry.post("current", StartCommand{});
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error(), test::texts::kNoActiveSession);
}

TEST(ConnectSsh, BrokenRegistryAnswersBeforeAnyNetworkWork) {
  // A listener that would record a connection attempt.
  LoopbackPort listener(AF_INET, true);
  ConnectRig rig;
  SshStateTestAccess::mark_broken(rig.registry);
  auto answer = rig.connect(request_to("127.0.0.1", listener.port()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), test::texts::kRegistryBroken);
  // No queued connection shows the broken registry answered before any TCP connect was tried.
  EXPECT_FALSE(listener.has_pending_connection());
}

}  // namespace
}  // namespace qel::ssh
