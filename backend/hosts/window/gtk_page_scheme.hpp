#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qel::window {

// Serves the page carried in the program under qel://localhost/, decompressed
// on the fly, with the content security policy as a response header. The scheme
// counts as secure and CORS-enabled (module scripts need both) but never as
// "local", which would break module loading. A request for the events address
// goes to on_events, which finishes it (now or later) with answer_events().
using EventsRequestHandler = void (*)(WebKitURISchemeRequest* request, gpointer data);
void register_page_scheme(WebKitWebContext* context, EventsRequestHandler on_events, gpointer data);

// Finishes an events request with a body made by event_batch_body().
void answer_events(WebKitURISchemeRequest* request, std::string body);

}  // namespace qel::window
