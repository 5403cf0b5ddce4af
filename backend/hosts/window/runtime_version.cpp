// Parsing and checking WebView2 runtime versions, and the notices about them.
#include "hosts/window/runtime_version.hpp"

#include <cstddef>

namespace qel::window {

namespace {

constexpr std::uint32_t kLargestPart = 65535;
constexpr std::size_t kLongestPart = 5;

// Rejects empty parts, more than five digits, leading zeros (except "0" itself) and any non-digit,
// so "07" or "+7" fail; five digits are at most 99999, so the value fits before the 65535 check.
std::optional<std::uint32_t> parse_part(std::string_view digits) {
  if (digits.empty() || digits.size() > kLongestPart) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > kLargestPart) return std::nullopt;
  return value;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// What is needed and where to get it, the same closing for every notice.
std::string where_to_get_it() {
  return "请从微软下载并安装 Microsoft Edge WebView2 运行时（Evergreen）：\n" +
         std::string(kRuntimeDownloadUrl) + "\n安装后重新启动 QEL。";
}

}  // namespace

std::string RuntimeVersion::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::optional<RuntimeVersion> runtime_version_from_folder(std::string_view folder) {
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  std::size_t start = folder.size();
  while (start > 0 && !is_separator(folder[start - 1])) --start;
  std::string_view name = folder.substr(start);

  RuntimeVersion version;
  // Each of the first three parts must end at a dot and the fourth must have none: "1.2.3" fails
  // at its third part, "1.2.3.4.5" at its fourth.
  for (std::size_t i = 0; i < version.parts.size(); ++i) {
    const std::size_t dot = name.find('.');
    const bool last = i + 1 == version.parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto part = parse_part(name.substr(0, dot));
    if (!part) return std::nullopt;
    version.parts[i] = *part;
    name = last ? std::string_view() : name.substr(dot + 1);
  }
  return version;
}

// Only the build, the third part, is compared, so 99.0.1185.0 passes and 130.0.1184.0 does not.
bool runtime_is_recent_enough(const RuntimeVersion& version) {
  return version.build() >= kRequiredRuntimeBuild;
}

std::string runtime_missing_notice() {
  return "QEL 需要 Microsoft Edge WebView2 运行时，但这台电脑上没有安装。\n" + where_to_get_it();
}

// Shows the found version and kRequiredRuntimeVersion as dotted text, then the shared closing from
// where_to_get_it.
std::string runtime_too_old_notice(const RuntimeVersion& found) {
  return "这台电脑上的 Microsoft Edge WebView2 运行时版本是 " + found.text() +
         "，太旧了：QEL 需要 " + kRequiredRuntimeVersion.text() + " 或更新的版本。\n" +
         where_to_get_it();
}

std::string runtime_failed_notice(std::string_view cause) {
  return "无法启动 Microsoft Edge WebView2 运行时：" + std::string(cause) + "\n如果问题一直存在，" +
         where_to_get_it();
}

}  // namespace qel::window
