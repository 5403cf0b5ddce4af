// Fuzz target: what reaches the WebView2 window from outside. The first byte
// picks one:
// - the runtime's install folder name from the registry: a version is taken
//   only when the folder's last name is exactly that version's text;
// - a message from the page (which a page script could send with any text):
//   at most one answer goes back, carrying an id, and a request that reaches
//   the command handler is answered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "hosts/window/runtime_version.hpp"
#include "hosts/window/web_view_page.hpp"

namespace {

using qel::fuzz::check;
using qel::fuzz::finding;

void runtime_folder(std::string_view folder) {
  const auto version = qel::window::runtime_version_from_folder(folder);
  if (!version) return;
  std::string_view name = folder.substr(0, folder.find_last_not_of("\\/") + 1);
  name = name.substr(
      name.find_last_of("\\/") == std::string_view::npos ? 0 : name.find_last_of("\\/") + 1);
  check(version->text() == name, "a version that is not the folder's name");
  for (auto part : version->parts) check(part <= 65535, "a part beyond a file version's");
}

class View final : public qel::window::WebView {
 public:
  void navigate(std::string_view) override {}
  void post_json(const std::string& text) override { posted.push_back(text); }
  bool can_post_bytes() const override { return true; }
  void post_bytes(const std::string&) override {}
  std::deque<std::string> posted;
};

class Ui final : public qel::window::UiThread {
 public:
  void post(std::function<void()> task) noexcept override { tasks.push_back(std::move(task)); }
  std::deque<std::function<void()>> tasks;
};

void page_message(std::string text) {
  View view;
  auto ui = std::make_shared<Ui>();
  auto page = std::make_shared<qel::window::WebViewPage>(view, ui, "https://qel.localhost");
  int handled = 0;
  page->set_handler([&](std::string_view name, nlohmann::json, qel::Host::Respond respond) {
    ++handled;
    respond(nlohmann::json(name));
    return true;
  });
  page->on_web_message("https://qel.localhost/index.html", text);
  while (!ui->tasks.empty()) {
    auto task = std::move(ui->tasks.front());
    ui->tasks.pop_front();
    task();
  }
  check(view.posted.size() <= 1, "more than one answer to one message");
  check(handled <= 1, "one message handled twice");
  if (handled == 1) check(view.posted.size() == 1, "a handled request went unanswered");
  for (const auto& answer : view.posted) {
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    check(parsed.is_object() && parsed.contains("id"), "an answer without its id");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    runtime_folder(rest);
  } else {
    page_message(rest);
  }
  return 0;
}
