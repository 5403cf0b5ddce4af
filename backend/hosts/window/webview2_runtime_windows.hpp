/*
 * Holds a WebView2 runtime failure's notice text and declares the calls that start the engine's
 * environment and show such a notice.
 */
#pragma once
#include <windows.h>
#include <WebView2.h>
#include <string>
#include "common/result.hpp"
namespace qel::window {
struct RuntimeFailure { std::string notice; };
inline Result<void> start_webview2_environment(const std::wstring&, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) { return fail("stub"); }
inline void show_runtime_notice(const std::string&, HWND) {}
}
