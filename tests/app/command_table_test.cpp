/*
 * Exercises the command table through a test fixture and checks three things. First, which names
 * the table knows. Second, which commands answer on the calling thread before dispatch returns and
 * which answer later from a worker. Third, that credential store calls run on their own thread, so
 * a hung store holds up only its own callers. Each test builds a fresh fixture or table,
 * dispatches a name with JSON arguments and a callback, and compares the answer as flat text.
 * Session commands are traced into the queue of an installed session entry. Argument checks are
 * judged by the error prefix, which names the first failing key.
 */
#include "app/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/commands/credential_calls.hpp"
#include "command_fixture.hpp"
#include "session_registry_test_access.hpp"
#include "system_texts.hpp"

namespace qel::commands {
namespace {

using nlohmann::json;
using test::Captured;
using test::CommandFixture;

// Session id used when installing a session; sending its upper-case copy later yields a
// stale-session error, so ids are matched case-sensitively.
constexpr std::string_view kId = "0f8c7a52-3b1e-4c2d-9a6f-5e4d3c2b1a09";
// Commands that must answer on the calling thread before dispatch returns; together with kTask and
// choose_key_file they make up the eleven names.
const std::vector<std::string> kInline = {
    "start_ssh_session", "send_ssh_input", "resize_ssh_terminal",
    "disconnect_ssh",    "ack_ssh_output",
};
// With the first key each decodes.
const std::vector<std::pair<std::string, std::string>> kTask = {
    {"connect_ssh", "host"},
    {"open_rdp", "host"},
    {"save_server_password", "serverId"},
    {"has_server_password", "serverId"},
    {"delete_server_password", "serverId"},
};

// Turns an answer into one comparable string: "ok:" plus the JSON dump of the value, or "error:"
// plus the error text. A cancelled choice therefore reads "ok:null" and a saved flag "ok:true".
std::string text_of(const Answer& answer) {
  return answer.ok() ? "ok:" + answer.value().dump() : "error:" + answer.error();
}

// The set comparison catches a missing or extra name; the size check catches a name listed twice,
// which collapsing into a set would hide.
TEST(CommandTable, HoldsTheElevenCommands) {
  CommandFixture f;
  std::set<std::string> names;
  for (auto name : f.table.names()) names.emplace(name);
  std::set<std::string> expected(kInline.begin(), kInline.end());
  for (const auto& [name, key] : kTask) expected.insert(name);
  expected.insert("choose_key_file");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(f.table.names().size(), 11u);
}

// A dialog that answers when the test says so, as the user would.
class HeldKeyFileChooser final : public KeyFileChooser {
 public:
  // Keeps the callback instead of calling it, so the test decides when the dialog answers and with
  // what.
  void choose(Chosen chosen) override { pending.push_back(std::move(chosen)); }
  std::vector<Chosen> pending;
};

// The dialog answers later, on the thread that delivered the request; the
// command answers then, once, with what the user did.
TEST(CommandTable, ChooseKeyFileAnswersWhenTheDialogDoes) {
  ssh::SshState registry;
  TaskRuntime runtime{1, 1};
  test::MemoryPasswordStore store;
  test::NoRdpClient rdp_client;
  HeldKeyFileChooser chooser;
  // Wires the held chooser into the table, so choose_key_file hands its callback to it rather than
  // answering.
  CommandTable table{{registry, nullptr, runtime, store, rdp_client, &chooser}};

  struct Row {
    const char* what;
    Result<std::optional<std::string>> chosen;
    std::string answer;
  };
  // A path comes back as a JSON string with its bytes unchanged, an empty optional becomes null,
  // and a failure becomes the error text exactly as given.
  const std::vector<Row> rows = {
      {"a chosen file", std::optional<std::string>("/home/ops/.ssh/id_ed25519"),
       "ok:\"/home/ops/.ssh/id_ed25519\""},
      {"a path in Han characters", std::optional<std::string>("/home/\xE8\xBF\x90\xE7\xBB\xB4/key"),
       "ok:\"/home/\xE8\xBF\x90\xE7\xBB\xB4/key\""},
      {"cancelled", std::optional<std::string>(), "ok:null"},
      {"no dialog", fail("无法打开文件选择窗口。"), "error:无法打开文件选择窗口。"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> answers;
    // dispatch returns true for a known name even though nothing has answered yet.
    ASSERT_TRUE(table.dispatch("choose_key_file", json::object(), [&](Answer a) {
      answers.push_back(text_of(a));
    })) << row.what;
    EXPECT_TRUE(answers.empty()) << row.what << ": answered before the user did";
    ASSERT_EQ(chooser.pending.size(), 1u) << row.what;
    // Moves the callback out and clears pending before calling it, so the next row starts with an
    // empty queue and the size check stays exact.
    auto chosen = std::move(chooser.pending.front());
    chooser.pending.clear();
    // The dialog answers here on the test thread; exactly one answer must follow, which catches a
    // command that answers twice or not at all.
    chosen(row.chosen);
    EXPECT_EQ(answers, std::vector<std::string>{row.answer}) << row.what;
  }
}

// qel-bridge has no window: the command answers at once, as a cancelled dialog.
TEST(CommandTable, ChooseKeyFileWithoutAWindowAnswersNothingChosen) {
  CommandFixture f;
  std::optional<Captured> got;
  // The fixture's table holds no dialog, so the answer must already be captured when dispatch
  // returns, on this same thread.
  ASSERT_TRUE(f.table.dispatch("choose_key_file", json::object(), [&](Answer a) {
    got = Captured{std::move(a), std::this_thread::get_id()};
  }));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text_of(got->answer), "ok:null");
  EXPECT_EQ(got->thread, std::this_thread::get_id());
}

TEST(CommandTable, UnknownNamesAreNotHandledAndNotAnswered) {
  CommandFixture f;
  // Matching is exact: a different case, a trailing or leading space, a shorter name and a hyphen
  // all miss. For a missed name dispatch returns false and never calls back.
  for (const char* name : {"", "CONNECT_SSH", "connect_ssh ", " disconnect_ssh", "disconnect",
                           "connect-ssh", "unknown_command"}) {
    bool replied = false;
    EXPECT_FALSE(f.table.dispatch(name, json::object(), [&](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied) << name;
  }
  // The reply text for an unknown name is built apart from dispatch, with the name wrapped in
  // backticks.
  EXPECT_EQ(unknown_command_text("nope"), "unknown command `nope`");
}

// The name is echoed only up to 64 bytes, never cut inside a UTF-8 character.
TEST(CommandTable, AnUnknownNameIsEchoedAsAShortPrefix) {
  const std::string han = "\xE5\x91\xBD";        // 命: three bytes
  const std::string emoji = "\xF0\x9F\x94\x91";  // U+1F511: four bytes
  // Repeats a character n times, to place multi-byte characters right against the 64-byte cut.
  auto times = [](const std::string& part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  struct Row {
    const char* what;
    std::string name;
    std::string shown;
  };
  // Worked cuts: 22 three-byte characters make 66 bytes, and the 22nd would span bytes 64 to 66,
  // so 21 (63 bytes) are kept. 17 four-byte characters make 68 bytes, and 16 fill 64 exactly. 62
  // ASCII bytes plus a two-byte character end at 64, so that character stays and only the z is
  // cut.
  const std::vector<Row> rows = {
      {"empty", "", ""},
      {"a short name", "connect_sh", "connect_sh"},
      {"exactly 64 bytes", std::string(64, 'a'), std::string(64, 'a')},
      {"65 bytes", std::string(65, 'a'), std::string(64, 'a')},
      {"a whole line's worth", std::string(4 * 1024 * 1024, 'x'), std::string(64, 'x')},
      {"Han characters across the cut", times(han, 22), times(han, 21)},
      {"Han characters ending at the cut", "a" + times(han, 21) + "b", "a" + times(han, 21)},
      {"four-byte characters ending at the cut", times(emoji, 17), times(emoji, 16)},
      {"a four-byte character across the cut", std::string(62, 'a') + emoji, std::string(62, 'a')},
      {"two bytes left for a two-byte character", std::string(62, 'a') + "\xC3\xA9z",
       std::string(62, 'a') + "\xC3\xA9"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(unknown_command_text(row.name), "unknown command `" + row.shown + "`") << row.what;
}

TEST(CommandTable, InlineCommandsAnswerOnTheCallingThreadBeforeDispatchReturns) {
  CommandFixture f;
  // One argument object carries every key any inline command reads, so each passes validation.
  // Only the timing and thread of the answer are checked, not its value.
  const json args = {{"sessionId", std::string(kId)}, {"data", "x"},     {"cols", 80}, {"rows", 24},
                     {"serverId", "0f8c7a52-3b1e"},   {"password", "pw"}};
  for (const auto& name : kInline) {
    std::optional<Captured> got;
    ASSERT_TRUE(f.table.dispatch(name, args, [&](Answer a) {
      got = Captured{std::move(a), std::this_thread::get_id()};
    })) << name;
    ASSERT_TRUE(got.has_value()) << name << " had not answered when dispatch returned";
    EXPECT_EQ(got->thread, std::this_thread::get_id()) << name;
  }
}

TEST(CommandTable, TaskCommandsAnswerFromAWorkerThread) {
  CommandFixture f;
  for (const auto& [name, key] : kTask) {
    // f.call returns the answer together with the thread that delivered it. Empty arguments make
    // each task command fail validation on its kTask key.
    const Captured got = f.call(name, json::object());
    ASSERT_FALSE(got.answer.ok()) << name;
    // For connect_ssh this reads: invalid args `host` for command `connect_ssh`: command
    // connect_ssh missing required key host.
    EXPECT_EQ(got.answer.error(), "invalid args `" + key + "` for command `" + name +
                                      "`: command " + name + " missing required key " + key);
    EXPECT_NE(got.thread, std::this_thread::get_id()) << name;
    // A default-constructed id would mean the thread was never recorded.
    EXPECT_NE(got.thread, std::thread::id()) << name;
  }
}

// The store is called on the runtime's credential thread: not on the thread
// that delivered the request (the window's), not on the worker that answers.
TEST(CommandTable, PasswordCommandsCallTheStoreOnTheCredentialThread) {
  CommandFixture f;
  const std::string id = "0f8c7a52-3b1e";
  const Captured saved = f.call("save_server_password", {{"serverId", id}, {"password", "pw"}});
  EXPECT_EQ(text_of(saved.answer), "ok:null");
  // The store records the thread of its last call, which must differ from both the test thread and
  // the worker that answered.
  const std::thread::id store_thread = f.store.last_call_thread();
  EXPECT_NE(store_thread, std::this_thread::get_id());
  EXPECT_NE(store_thread, saved.thread);
  EXPECT_EQ(text_of(f.call("has_server_password", {{"serverId", id}}).answer), "ok:true");
  // A second command reuses that same credential thread.
  EXPECT_EQ(f.store.last_call_thread(), store_thread);
  EXPECT_EQ(text_of(f.call("delete_server_password", {{"serverId", id}}).answer), "ok:null");
  // The delete really reached the store: the same id now reads as not saved.
  EXPECT_EQ(text_of(f.call("has_server_password", {{"serverId", id}}).answer), "ok:false");

  // open_rdp reads a saved password there too (what the launch then makes of
  // the address does not matter here; a closed loopback port keeps it local).
  CommandFixture g;
  // Puts a saved password under the id, so open_rdp's credentialId makes it read the store.
  g.store.put(id, {'p', 0});
  const Captured rdp = g.call("open_rdp", {{"host", "127.0.0.1"},
                                           {"port", 9},
                                           {"username", "u"},
                                           {"password", ""},
                                           {"credentialId", id},
                                           {"fullscreen", false}});
  // The launch fails, yet the store read has already happened on a thread other than the test's
  // and the answering worker's.
  EXPECT_FALSE(rdp.answer.ok());
  EXPECT_NE(g.store.last_call_thread(), std::thread::id());
  EXPECT_NE(g.store.last_call_thread(), std::this_thread::get_id());
  EXPECT_NE(g.store.last_call_thread(), rdp.thread);
}

// A store that hangs (a stopped keyring daemon) holds neither the caller nor the
// workers: every other command answers at once, and the hung calls answer
// their store error at the deadline, in order.
TEST(CommandTable, AHungStoreHoldsNoOtherCommand) {
  CommandFixture f;
  f.store.hang(true);
  const std::string id = "0f8c7a52-3b1e";
  const json saved_login = {{"host", "127.0.0.1"}, {"port", 22},
                            {"username", "u"},     {"password", ""},
                            {"credentialId", id},  {"trustedFingerprint", nullptr},
                            {"cols", 80},          {"rows", 24}};
  // More hung calls than the runtime has workers, all dispatched before the
  // others are asked.
  std::vector<std::future<Captured>> hung;
  // Timed from before the first dispatch, so the total wait can be held against
  // kCredentialCallBound.
  const auto start = std::chrono::steady_clock::now();
  for (const char* name : {"connect_ssh", "connect_ssh", "has_server_password"}) {
    auto promise = std::make_shared<std::promise<Captured>>();
    hung.push_back(promise->get_future());
    // connect_ssh gets a credentialId so it reads the saved password; has_server_password reads
    // the store directly.
    const json args = std::string(name) == "connect_ssh" ? saved_login : json{{"serverId", id}};
    // The promise is shared so the copied callback can fill its future from whichever thread
    // answers.
    ASSERT_TRUE(f.table.dispatch(name, args, [promise](Answer a) {
      promise->set_value(Captured{std::move(a), std::this_thread::get_id()});
    }));
  }
  // One of them is held in the store now; the others wait behind it.
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for up to five seconds until the store reports a call held inside it.
  while (f.store.hung_calls() < 1 && std::chrono::steady_clock::now() < given_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(f.store.hung_calls(), 1);
  const auto blocked = [&] {
    int n = 0;
    for (auto& call : hung)
      if (call.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++n;
    return n;
  };
  // None of the three has answered, including the two queued behind the held one.
  ASSERT_EQ(blocked(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    // open_rdp without arguments fails validation from a worker, and disconnect_ssh answers
    // inline. Each pair must finish within a second, so neither waits on the store.
    EXPECT_EQ(text_of(f.call("open_rdp", json::object()).answer).substr(0, 26),
              "error:invalid args `host` ");
    EXPECT_EQ(text_of(f.call("disconnect_ssh", {{"sessionId", "x"}}).answer), "ok:null");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  }
  // They were all still held while the others answered.
  EXPECT_EQ(blocked(), 3);
  for (auto& call : hung) {
    // Each hung call must answer within 20 seconds with the read-saved failure text followed by
    // the store's timeout message.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(text_of(call.get().answer), std::string("error:") +
                                              qel::test::texts::kReadSavedFailed +
                                              "Couldn't access platform secure storage: the Secret "
                                              "Service did not answer in time");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // Since every hung call ended by timing out, the run can't be shorter than the bound. The upper
  // limit keeps the queued calls from stacking whole waits of their own.
  EXPECT_GE(waited, kCredentialCallBound);
  EXPECT_LT(waited, kCredentialCallBound + std::chrono::seconds(3));
  f.store.hang(false);
  // Once the store answers again, the credential thread serves new calls; the id was never saved,
  // so the answer is false.
  EXPECT_EQ(text_of(f.call("has_server_password", {{"serverId", id}}).answer), "ok:false");
}

// With no session installed, every session command except disconnect_ssh fails with
// kNoActiveSession. disconnect_ssh answers ok even for an empty id, so closing nothing is not an
// error.
TEST(CommandTable, SessionCommandsWithoutASession) {
  CommandFixture f;
  const std::string id(kId);
  struct Case {
    std::string name;
    json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"start_ssh_session",
       {{"sessionId", id}},
       std::string("error:") + qel::test::texts::kNoActiveSession},
      {"send_ssh_input",
       {{"sessionId", id}, {"data", "ls\r"}},
       std::string("error:") + qel::test::texts::kNoActiveSession},
      {"resize_ssh_terminal",
       {{"sessionId", id}, {"cols", 80}, {"rows", 24}},
       std::string("error:") + qel::test::texts::kNoActiveSession},
      {"ack_ssh_output",
       {{"sessionId", id}, {"bytes", 8192}},
       std::string("error:") + qel::test::texts::kNoActiveSession},
      {"disconnect_ssh", {{"sessionId", id}}, "ok:null"},
      {"disconnect_ssh", {{"sessionId", ""}}, "ok:null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(f.call(c.name, c.args).answer), c.expected) << c.name;
}

TEST(CommandTable, SessionCommandsReachTheCurrentSession) {
  CommandFixture f;
  auto [sender, receiver] = ssh::make_session_queue();
  // Installs an entry that holds the queue's sending side; the receiver later shows what the
  // commands pushed.
  ASSERT_TRUE(f.registry.install(ssh::SessionEntry{std::move(sender), std::string(kId)}).ok());
  const std::string id(kId);
  const std::string upper = "0F8C7A52-3B1E-4C2D-9A6F-5E4D3C2B1A09";

  // Zero sizes pass validation and are forwarded as 0x0.
  EXPECT_EQ(
      text_of(f.call("resize_ssh_terminal", {{"sessionId", id}, {"cols", 0}, {"rows", 0}}).answer),
      "ok:null");
  EXPECT_EQ(text_of(f.call("start_ssh_session", {{"sessionId", id}}).answer), "ok:null");
  EXPECT_EQ(text_of(f.call("send_ssh_input", {{"sessionId", id}, {"data", ""}}).answer), "ok:null");
  EXPECT_EQ(
      text_of(f.call("send_ssh_input", {{"sessionId", id}, {"data", "\xE4\xB8\xAD\r"}}).answer),
      "ok:null");
  // 4294967295 is the largest 32-bit unsigned value; the argument-order test shows one more is
  // refused.
  EXPECT_EQ(text_of(f.call("ack_ssh_output", {{"sessionId", id}, {"bytes", 4294967295u}}).answer),
            "ok:null");
  // The upper-case form of the id is refused as stale and pushes nothing onto the queue.
  EXPECT_EQ(text_of(f.call("send_ssh_input", {{"sessionId", upper}, {"data", "x"}}).answer),
            std::string("error:") + qel::test::texts::kSessionStale);
  EXPECT_EQ(text_of(f.call("ack_ssh_output", {{"sessionId", upper}, {"bytes", 1}}).answer),
            std::string("error:") + qel::test::texts::kSessionStale);
  EXPECT_EQ(text_of(f.call("disconnect_ssh", {{"sessionId", upper}}).answer),
            std::string("error:") + qel::test::texts::kSessionStale);
  EXPECT_EQ(text_of(f.call("disconnect_ssh", {{"sessionId", id}}).answer), "ok:null");
  // A disconnect with the right id removes the entry, so later input finds no active session.
  EXPECT_EQ(text_of(f.call("send_ssh_input", {{"sessionId", id}, {"data", "x"}}).answer),
            std::string("error:") + qel::test::texts::kNoActiveSession);

  std::vector<std::string> seen;
  // Drains the queue after all calls. The stale calls added nothing and the disconnect added
  // close, which gives the order checked below.
  while (auto command = receiver.receive()) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, ssh::StartCommand>) seen.push_back("start");
          if constexpr (std::is_same_v<T, ssh::InputCommand>) seen.push_back("input:" + c.bytes);
          if constexpr (std::is_same_v<T, ssh::ResizeCommand>)
            seen.push_back("resize:" + std::to_string(c.cols) + "x" + std::to_string(c.rows));
          if constexpr (std::is_same_v<T, ssh::CloseCommand>) seen.push_back("close");
          if constexpr (std::is_same_v<T, ssh::AckCommand>)
            seen.push_back("ack:" + std::to_string(c.bytes));
        },
        *command);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"resize:0x0", "start", "input:", "input:\xE4\xB8\xAD\r",
                                            "ack:4294967295", "close"}));
}

TEST(CommandTable, SessionCommandsOnABrokenRegistry) {
  CommandFixture f;
  // The test access throws and leaves the registry broken; from then on every session command,
  // disconnect included, reports kRegistryBroken.
  EXPECT_THROW(ssh::SshStateTestAccess::fail_while_holding(f.registry), std::runtime_error);
  const std::string id(kId);
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"start_ssh_session", {{"sessionId", id}}},
           {"send_ssh_input", {{"sessionId", id}, {"data", "x"}}},
           {"resize_ssh_terminal", {{"sessionId", id}, {"cols", 80}, {"rows", 24}}},
           {"ack_ssh_output", {{"sessionId", id}, {"bytes", 1}}},
           {"disconnect_ssh", {{"sessionId", id}}},
       })
    EXPECT_EQ(text_of(f.call(name, args).answer),
              std::string("error:") + qel::test::texts::kRegistryBroken)
        << name;
}

TEST(CommandTable, TheFirstFailingArgumentInTableOrderDecides) {
  CommandFixture f;
  struct Case {
    std::string command;
    const char* args;
    std::string key;
  };
  // Each case leaves one key bad, with any later keys also bad, and expects the first bad key in
  // table order to be named. Floats such as 80.0 or 3389.0 are refused where an integer is read. A
  // null credentialId passes, so open_rdp then fails on fullscreen.
  const std::vector<Case> cases = {
      {"start_ssh_session", R"({"sessionId":null})", "sessionId"},
      {"send_ssh_input", R"({"sessionId":5,"data":null})", "sessionId"},
      {"send_ssh_input", R"({"sessionId":"a"})", "data"},
      {"resize_ssh_terminal", R"({"rows":"x"})", "sessionId"},
      {"resize_ssh_terminal", R"({"sessionId":"a","cols":-1,"rows":"x"})", "cols"},
      {"resize_ssh_terminal", R"({"sessionId":"a","cols":1,"rows":1.5})", "rows"},
      {"disconnect_ssh", R"({"session_id":"a"})", "sessionId"},
      {"ack_ssh_output", R"({"bytes":1})", "sessionId"},
      {"ack_ssh_output", R"({"sessionId":"a","bytes":-1})", "bytes"},
      {"ack_ssh_output", R"({"sessionId":"a","bytes":4294967296})", "bytes"},
      {"save_server_password", R"({"password":"p"})", "serverId"},
      {"save_server_password", R"({"serverId":"s","password":null})", "password"},
      {"has_server_password", R"({})", "serverId"},
      {"delete_server_password", R"({"serverId":1})", "serverId"},
      {"connect_ssh", R"({"port":"22","username":5})", "host"},
      {"connect_ssh", R"({"host":"h","port":"22","username":5})", "port"},
      {"connect_ssh", R"({"host":"h","port":22,"password":"p"})", "username"},
      {"connect_ssh", R"({"host":"h","port":22,"username":"u","credentialId":5})", "password"},
      {"connect_ssh",
       R"({"host":"h","port":22,"username":"u","password":"p","credentialId":5,"trustedFingerprint":5})",
       "credentialId"},
      {"connect_ssh",
       R"({"host":"h","port":22,"username":"u","password":"p","credentialId":null,"trustedFingerprint":5,"cols":80,"rows":24})",
       "trustedFingerprint"},
      {"connect_ssh",
       R"({"host":"h","port":22,"username":"u","password":"p","cols":80.0,"rows":-1})", "cols"},
      {"connect_ssh", R"({"host":"h","port":22,"username":"u","password":"p","cols":80})", "rows"},
      {"connect_ssh",
       R"({"host":"h","port":22,"username":"u","password":"p","cols":80,"rows":24,"auth":5,"keyFile":[]})",
       "auth"},
      {"connect_ssh",
       R"({"host":"h","port":22,"username":"u","password":"p","cols":80,"rows":24,"auth":"key","keyFile":[]})",
       "keyFile"},
      {"open_rdp", R"({"host":1,"fullscreen":"yes"})", "host"},
      {"open_rdp", R"({"host":"h","port":3389.0,"fullscreen":"yes"})", "port"},
      {"open_rdp", R"({"host":"h","port":3389,"username":"u","password":"p","credentialId":[]})",
       "credentialId"},
      {"open_rdp", R"({"host":"h","port":3389,"username":"u","password":"p","credentialId":null})",
       "fullscreen"},
      {"open_rdp", R"({"host":"h","port":3389,"username":"u","password":"p","fullscreen":"yes"})",
       "fullscreen"},
  };
  for (const auto& c : cases) {
    const Answer answer = f.call(c.command, json::parse(c.args)).answer;
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.args;
    const std::string prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
    // Only the prefix is compared; the text after the colon differs from key to key.
    EXPECT_EQ(answer.error().substr(0, prefix.size()), prefix) << c.args;
  }
}

TEST(CommandTable, ARefusedConnectLeavesTheCurrentSessionAlone) {
  CommandFixture f;
  auto [sender, receiver] = ssh::make_session_queue();
  ASSERT_TRUE(f.registry.install(ssh::SessionEntry{std::move(sender), std::string(kId)}).ok());
  // Port 65536 is out of range, so connect fails validation before anything reaches the installed
  // session.
  const Answer answer =
      f.call("connect_ssh", json::parse(R"({"host":"h","port":65536,"username":"u",
                                            "password":"p","cols":80,"rows":24})"))
          .answer;
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().substr(0, 40), "invalid args `port` for command `connect");
  ssh::SessionCommand command;
  // Nothing reached the session's queue, and the session still answers start_ssh_session
  // afterwards.
  EXPECT_EQ(receiver.try_receive(command), ssh::SessionReceiver::Poll::empty);
  EXPECT_EQ(text_of(f.call("start_ssh_session", {{"sessionId", std::string(kId)}}).answer),
            "ok:null");
}

TEST(CommandTable, ManyTaskAndInlineRequestsAllAnswerOnce) {
  constexpr int kRounds = 200;
  // Declared before the fixture so that they outlive its worker threads.
  std::mutex mutex;
  std::condition_variable all_done;
  std::vector<int> answers(2 * kRounds, 0);
  CommandFixture f;
  for (int i = 0; i < kRounds; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int slot = 2 * i + k;
      // Each round pairs connect_ssh, which fails validation on a worker, with disconnect_ssh,
      // which answers inline; each callback counts its own slot.
      ASSERT_TRUE(f.table.dispatch(k == 0 ? "connect_ssh" : "disconnect_ssh",
                                   k == 0 ? json::object() : json{{"sessionId", "x"}},
                                   [&, slot](Answer) {
                                     std::lock_guard lock(mutex);
                                     ++answers[slot];
                                     all_done.notify_all();
                                   }));
    }
  }
  std::unique_lock lock(mutex);
  // Waits up to 30 seconds for every slot to be non-zero, then checks that none was answered
  // twice.
  ASSERT_TRUE(all_done.wait_for(lock, std::chrono::seconds(30), [&] {
    for (int n : answers)
      if (n == 0) return false;
    return true;
  }));
  for (int n : answers) EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace qel::commands
