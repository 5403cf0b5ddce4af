// Fuzz target: what the login step reads from the server.
//  - the pre-login banner made ready for the terminal: no line feed is left
//    without a carriage return before it, only carriage returns are added (one
//    before each bare line feed), and a second pass changes nothing;
//  - the method list: a method is found exactly when it is one of the
//    comma-separated pieces (the input's first line is the list, the rest the
//    method asked for);
//  - the keyboard-interactive rule: a round gets the password exactly when it
//    has one hidden prompt, comes first, and its name, instruction or prompt
//    holds one of the words, found in a lower-cased copy here (the input's
//    first byte chooses echo and an earlier round, its NUL-separated pieces
//    are the name, the instruction and the prompts).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "ssh/login_banner.hpp"
#include "ssh/password_login.hpp"

namespace {

using qel::fuzz::check;
using qel::fuzz::finding;

void banner_checks(std::string_view text) {
  const std::string shown = qel::ssh::with_terminal_line_ends(text);
  std::size_t bare = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
  check(shown.size() == text.size() + bare, "one byte added per bare line feed");
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == '\n') check(i > 0 && shown[i - 1] == '\r', "a bare line feed is left");
  // Taking out the carriage return before each line feed that had none gives the
  // text back.
  std::string back;
  std::size_t t = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (t < text.size() && shown[i] == text[t]) {
      back += shown[i];
      ++t;
    } else {
      check(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n',
            "a byte other than CR before LF was added");
    }
  }
  check(back == text, "the text is not kept");
  check(qel::ssh::with_terminal_line_ends(shown) == shown, "not idempotent");
}

void method_checks(std::string_view input) {
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return;
  const std::string_view methods = input.substr(0, line_end);
  const std::string_view method = input.substr(line_end + 1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= methods.size(); ++i) {
    if (i == methods.size() || methods[i] == ',') {
      pieces.push_back(methods.substr(start, i - start));
      start = i + 1;
    }
  }
  bool listed = false;
  for (auto piece : pieces) listed = listed || piece == method;
  check(qel::ssh::offers_method(methods, method) == listed, "method list disagrees");
}

bool names_password(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  for (std::string_view word : {"password", "passphrase", "密码", "口令"})
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

void round_checks(std::string_view input) {
  if (input.empty()) return;
  const bool echoed = (input[0] & 1) != 0;
  const bool asked_before = (input[0] & 2) != 0;
  std::vector<std::string_view> pieces;
  for (std::string_view rest = input.substr(1);;) {
    const std::size_t nul = rest.find('\0');
    pieces.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const std::string_view name = pieces[0];
  const std::string_view instruction = pieces.size() > 1 ? pieces[1] : std::string_view();
  std::vector<qel::ssh::RoundPrompt> prompts;
  for (std::size_t i = 2; i < pieces.size(); ++i) prompts.push_back({pieces[i], echoed});
  const auto answer = qel::ssh::answer_for_round(name, instruction, prompts, asked_before);
  const bool for_password =
      prompts.size() == 1 && !echoed && !asked_before &&
      (names_password(name) || names_password(instruction) || names_password(prompts[0].text));
  check((answer == qel::ssh::RoundAnswer::kPassword) == for_password,
        "the password goes to a round that does not ask for it, or not to one that does");
  check((answer == qel::ssh::RoundAnswer::kNothing) == prompts.empty(),
        "a round without prompts is not answered with nothing");
  for (const auto& prompt : prompts)
    check(qel::ssh::asks_for_password(prompt.text) == names_password(prompt.text),
          "the words are not found as a lower-cased copy finds them");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  banner_checks(input);
  method_checks(input);
  round_checks(input);
  return 0;
}
