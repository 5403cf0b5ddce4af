// The page logic of the window whose engine pushes messages to the page
// (WebView2), on a fake web view: which navigations and messages pass, where
// answers and events go, what a lost engine process or a reload means for the
// page's sessions, and the script dialogs. Runs on Linux and, cross-built,
// under Wine.
#include "hosts/window/web_view_page.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hosts/window/navigation_rule.hpp"

namespace qel::window {
namespace {

using nlohmann::json;

constexpr const char* kOrigin = "https://qel.localhost";
constexpr const char* kEntry = "https://qel.localhost/index.html";

// Records, in order, what the page asks of the view: navigations, parsed JSON posts and byte
// posts; bytes_supported lets a test take the byte path away so that the page has to fall back to
// JSON.
class FakeWebView final : public WebView {
 public:
  void navigate(std::string_view uri) override { navigations.emplace_back(uri); }
  // Parsing here makes a test fail at once if the page ever posts text that is not JSON.
  void post_json(const std::string& text) override { messages.push_back(json::parse(text)); }
  bool can_post_bytes() const override { return bytes_supported; }
  void post_bytes(const std::string& bytes) override { buffers.push_back(bytes); }

  bool bytes_supported = true;
  std::vector<std::string> navigations;
  std::vector<json> messages;
  std::vector<std::string> buffers;
};

// The UI thread: work waits until the test turns the loop.
class ManualUiThread final : public UiThread {
 public:
  // Posting only queues, under the mutex, so responders on other threads can hand work over;
  // nothing runs until the test calls run.
  void post(std::function<void()> task) noexcept override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The lock is released before each task runs, so a task that posts more work adds to this same
  // loop, and run returns only once the queue is empty.
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Keeps a command's respond callback so that a test can answer later, from another thread, twice,
// or never.
struct Call {
  std::string name;
  json args;
  Host::Respond respond;
};

class WebViewPageTest : public ::testing::Test {
 protected:
  // The handler refuses only "missing_command", so the page must answer that one itself;
  // pages_gone is reset after start so that each test counts only its own page ends.
  WebViewPageTest() {
    page->set_handler([this](std::string_view name, json args, Host::Respond respond) {
      if (name == "missing_command") return false;
      calls.push_back({std::string(name), std::move(args), std::move(respond)});
      return true;
    });
    page->set_page_gone_handler([this] { ++pages_gone; });
    page->start();
    EXPECT_TRUE(page->allow_navigation(kEntry));
    pages_gone = 0;
  }

  void send(std::string text, const char* source = kEntry) { page->on_web_message(source, text); }

  // view is declared before page, which is built on it, so it is constructed first and destroyed
  // last.
  FakeWebView view;
  std::shared_ptr<ManualUiThread> ui = std::make_shared<ManualUiThread>();
  std::shared_ptr<WebViewPage> page = std::make_shared<WebViewPage>(view, ui, kOrigin);
  std::vector<Call> calls;
  int pages_gone = 0;
};

// Both origins the windows serve the page from: only the page itself may load.
TEST(WindowNavigationOrigins, OnlyThePageItselfMayLoadFromEitherOrigin) {
  struct Row {
    const char* uri;
    bool allowed;
  };
  // The rows are suffixes of the entry address: only the bare entry and a fragment pass, while a
  // query, a path, or text that would move the host elsewhere (".evil", a port, "@evil") is
  // refused.
  for (std::string origin : {"qel://localhost", "https://qel.localhost"}) {
    const std::string entry = origin + "/index.html";
    const Row rows[] = {
        {"", true},        {"#terminal", true}, {"?x=1", false},  {"/", false},
        {".evil/", false}, {":443", false},     {"@evil", false},
    };
    for (const Row& row : rows) {
      const std::string uri = entry + row.uri;
      EXPECT_EQ(may_show_in_window(uri, origin), row.allowed) << uri;
    }
    for (std::string uri : {origin + ".evil/index.html", origin + "@evil/index.html",
                            origin + "/assets/app.js", origin, std::string("about:blank")})
      EXPECT_FALSE(may_show_in_window(uri, origin)) << uri;
  }
  // Each origin refuses the other's entry, so the rule is judged against the origin it is given.
  EXPECT_FALSE(may_show_in_window("qel://localhost/index.html", "https://qel.localhost"));
  EXPECT_FALSE(may_show_in_window("https://qel.localhost/index.html", "qel://localhost"));
}

// start navigates to the entry once; any allowed load, even the same page with a fragment, ends
// the old page, while refused ones leave the count at one.
TEST_F(WebViewPageTest, StartLoadsTheEntryAndEveryLoadOfThePageEndsTheOldOne) {
  EXPECT_EQ(view.navigations, std::vector<std::string>{kEntry});
  EXPECT_TRUE(page->allow_navigation(std::string(kEntry) + "#x"));
  EXPECT_EQ(pages_gone, 1);
  for (const char* refused : {"https://example.com/", "file:///C:/Windows/win.ini",
                              "https://qel.localhost/assets/app.js", "about:blank"}) {
    EXPECT_FALSE(page->allow_navigation(refused)) << refused;
  }
  EXPECT_EQ(pages_gone, 1) << "a refused navigation leaves the page and its sessions alone";
  // Frames are held to the same rule as the top document.
  EXPECT_TRUE(page->allow_frame_navigation("https://qel.localhost/index.html"));
  EXPECT_FALSE(page->allow_frame_navigation("https://example.com/"));
}

// Only kEntry is an accepted source, not even the bare origin without a path; running the loop
// checks that no refusal was merely queued.
TEST_F(WebViewPageTest, MessagesFromAnyOtherDocumentAreIgnored) {
  for (const char* source : {"https://qel.localhost.evil/index.html", "https://example.com/",
                             "about:blank", "file:///C:/x.html", "", "https://qel.localhost"}) {
    send(R"({"id":1,"cmd":"list","args":{}})", source);
  }
  ui->run();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(view.messages.empty());
}

// Answering from a worker thread only queues onto ui; answers reach the view in the order they
// were given, each with its request's id, fail giving an error member and a value a result member.
TEST_F(WebViewPageTest, AnswersGoBackOnTheUiThreadWithTheirIds) {
  send(R"({"id":7,"cmd":"connect_ssh","args":{"host":"h"}})");
  send(R"({"id":8,"cmd":"disconnect_ssh","args":{}})");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "connect_ssh");
  EXPECT_EQ(calls[0].args["host"], "h");
  // Answered from other threads, in the other order.
  std::thread([&] { calls[1].respond(fail("会话不存在")); }).join();
  std::thread([&] { calls[0].respond(json{{"sessionId", "s1"}}); }).join();
  EXPECT_TRUE(view.messages.empty()) << "nothing reaches the view off the UI thread";
  ui->run();
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[0], (json{{"id", 8}, {"error", "会话不存在"}}));
  EXPECT_EQ(view.messages[1], (json{{"id", 7}, {"result", {{"sessionId", "s1"}}}}));
}

// Unknown command, args that are not an object and an unanswered request each still get one error;
// the request without an id and the text that is not JSON get none, and the second respond is
// ignored, so exactly ids 1 to 4 are answered.
TEST_F(WebViewPageTest, EveryRequestIsAnsweredOnce) {
  send(R"({"id":1,"cmd":"missing_command","args":{}})");
  send(R"({"id":2,"cmd":"x","args":[]})");  // args that are not an object
  send(R"({"cmd":"x","args":{}})");         // no id: nobody to answer
  send(R"(not json)");
  send(R"({"id":3,"cmd":"dropped","args":{}})");
  send(R"({"id":4,"cmd":"twice","args":{}})");
  ASSERT_FALSE(calls.empty());
  for (auto& call : calls) {
    if (call.name == "twice") {
      call.respond(json(true));
      call.respond(json(false));
    }
  }
  // Destroying the stored respond callbacks here is what brings the "no answer" error for id 3
  // once the loop turns.
  calls.clear();  // "dropped" is never answered by its command
  ui->run();
  std::map<int, json> answers;
  for (const auto& message : view.messages) {
    ASSERT_TRUE(message.contains("id")) << message;
    EXPECT_FALSE(answers.contains(message["id"].get<int>())) << "answered twice: " << message;
    answers[message["id"].get<int>()] = message;
  }
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1]["error"], "unknown command `missing_command`");
  EXPECT_TRUE(answers[2].contains("error"));
  EXPECT_EQ(answers[3]["error"], "命令执行失败：no answer");
  EXPECT_EQ(answers[4]["result"], true);
}

// on_web_message takes the text by reference and overwrites it after reading, for an accepted
// request and for one from a refused source alike, so the password does not stay in that buffer.
TEST_F(WebViewPageTest, ARequestTextIsWipedOnceRead) {
  std::string text = R"({"id":1,"cmd":"connect_ssh","args":{"password":"hunter2-marker"}})";
  page->on_web_message(kEntry, text);
  EXPECT_EQ(text.find("hunter2-marker"), std::string::npos);
  std::string ignored = R"({"id":1,"cmd":"connect_ssh","args":{"password":"hunter2-marker"}})";
  page->on_web_message("https://example.com/", ignored);
  EXPECT_EQ(ignored.find("hunter2-marker"), std::string::npos);
}

// The new page reuses id 1, yet the old page's answer is dropped and only the new page's answer
// reaches the view.
TEST_F(WebViewPageTest, AnswersForAPageThatHasGoneAreDropped) {
  send(R"({"id":1,"cmd":"connect_ssh","args":{}})");
  ASSERT_TRUE(page->allow_navigation(kEntry));  // a reload: the new page counts from 1 again
  EXPECT_EQ(pages_gone, 1);
  send(R"({"id":1,"cmd":"has_server_password","args":{}})");
  calls[0].respond(json{{"sessionId", "old"}});
  calls[1].respond(json(false));
  ui->run();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], (json{{"id", 1}, {"result", false}}));
}

// Decodes a batch body: the JSON line, then each output's bytes.
std::vector<std::pair<json, std::string>> unpack(const std::string& body) {
  // An entry with a third element gives its byte count, taken from offset in entry order; the
  // final check proves no bytes are left over or missing.
  const auto end = body.find('\n');
  json batch = json::parse(body.substr(0, end));
  std::size_t offset = end + 1;
  std::vector<std::pair<json, std::string>> out;
  for (auto& entry : batch) {
    std::string bytes;
    if (entry.size() == 3) {
      bytes = body.substr(offset, entry[2].get<std::size_t>());
      offset += bytes.size();
    }
    out.emplace_back(entry, bytes);
  }
  EXPECT_EQ(offset, body.size());
  return out;
}

// Three emits from another thread post nothing until the loop turns, then one batch in emit order,
// with base64 data decoded to bytes ("aGk=" becomes "hi"); a later emit starts a second batch.
TEST_F(WebViewPageTest, EventsGoOutInOneBatchPerTurnInOrderWithOutputAsBytes) {
  std::thread([&] {
    page->emit("ssh-output", {{"sessionId", "s"}, {"data", "AAEC/w=="}});  // 00 01 02 ff
    page->emit("ssh-status", {{"sessionId", "s"}, {"status", "closed"}});
    page->emit("ssh-output", {{"sessionId", "s"}, {"data", "aGk="}});
  }).join();
  EXPECT_TRUE(view.buffers.empty());
  ui->run();
  ASSERT_EQ(view.buffers.size(), 1u);
  auto events = unpack(view.buffers[0]);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first[0], "ssh-output");
  EXPECT_EQ(events[0].second, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(events[1].first[1]["status"], "closed");
  EXPECT_EQ(events[2].second, "hi");
  page->emit("rdp-status", {{"status", "ended"}});
  ui->run();
  EXPECT_EQ(view.buffers.size(), 2u);
}

// Without byte posting, the same turn's events go as a single JSON message under "events", output
// kept as its base64 text.
TEST_F(WebViewPageTest, WithoutByteMessagesEventsGoAsJsonWithBase64Output) {
  view.bytes_supported = false;
  page->emit("ssh-output", {{"sessionId", "s"}, {"data", "aGk="}});
  page->emit("ssh-status", {{"sessionId", "s"}, {"status", "connected"}});
  ui->run();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], json::parse(R"({"events": [
      ["ssh-output", {"sessionId": "s", "data": "aGk="}],
      ["ssh-status", {"sessionId": "s", "status": "connected"}]]})"));
}

// An event queued before a reload dies with the old page; window_closed counts as the second page
// gone, and afterwards no event, answer or navigation gets through.
TEST_F(WebViewPageTest, EventsForAGonePageOrAClosedWindowAreDropped) {
  page->emit("ssh-output", {{"sessionId", "s"}, {"data", "aGk="}});
  ASSERT_TRUE(page->allow_navigation(kEntry));
  ui->run();
  EXPECT_TRUE(view.buffers.empty());
  send(R"({"id":1,"cmd":"list","args":{}})");
  page->window_closed();
  EXPECT_EQ(pages_gone, 2);
  page->emit("ssh-output", {{"sessionId", "s"}, {"data", "aGk="}});
  calls[0].respond(json(true));
  ui->run();
  EXPECT_TRUE(view.buffers.empty());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_FALSE(page->allow_navigation(kEntry));
}

// An unresponsive page keeps its sessions; each of the four losses ends the page, but after two
// reloads and a restart a further loss gets no recovery.
TEST_F(WebViewPageTest, ALostProcessEndsThePageAndBringsItBackAFewTimes) {
  using F = WebViewPage::EngineFailure;
  using R = WebViewPage::Recovery;
  EXPECT_EQ(page->on_engine_failure(F::page_unresponsive), R::none);
  EXPECT_EQ(pages_gone, 0) << "a busy page keeps its sessions";
  EXPECT_EQ(page->on_engine_failure(F::page_process_gone), R::reload_page);
  EXPECT_EQ(page->on_engine_failure(F::engine_gone), R::restart_engine);
  EXPECT_EQ(page->on_engine_failure(F::page_process_gone), R::reload_page);
  EXPECT_EQ(page->on_engine_failure(F::page_process_gone), R::none) << "no endless crash loop";
  EXPECT_EQ(pages_gone, 4);
}

// Alerts get only an accept button, confirms and prompts a cancel too, cancel being the default
// only for a warning confirm such as the fingerprint change; before_unload gets no dialog at all.
TEST_F(WebViewPageTest, ScriptDialogsAreTheProgramsOwn) {
  using D = WebViewPage::ScriptDialog;
  auto alert = page->dialog_for(D::alert, "完成");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, "QEL");
  EXPECT_EQ(alert->accept_label, "确定");
  EXPECT_TRUE(alert->cancel_label.empty());
  auto warning = page->dialog_for(D::confirm, "警告：服务器指纹已变化");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->cancel_label, "取消");
  EXPECT_TRUE(warning->cancel_is_default);
  EXPECT_FALSE(page->dialog_for(D::confirm, "删除分组？")->cancel_is_default);
  EXPECT_EQ(page->dialog_for(D::prompt, "分组名称")->cancel_label, "取消");
  EXPECT_FALSE(page->dialog_for(D::before_unload, ""));
}

}  // namespace
}  // namespace qel::window
