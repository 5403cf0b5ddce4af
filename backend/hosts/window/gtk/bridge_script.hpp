// The page's bridge script in the GTK window and the name of its message handler.
#pragma once

#include <string_view>

namespace qel::window {

// Name of the script message handler that carries command requests.
inline constexpr std::string_view kCommandHandlerName = "qel";

// Injected into the top frame at document start of every load: defines the page
// library window.__qel with invoke(cmd, args) and listen(event, handler), and
// starts asking the program for events. Each load starts with no subscriptions.
extern const char* const kPageBridgeScript;

}  // namespace qel::window
