// The qel:// scheme that serves the page in the GTK window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qel::window {

// The page carried in the program is served under qel://localhost/. Every
// request of the scheme goes to on_request, which answers it (now or later) with
// serve_page_request(). The scheme counts as secure and CORS-enabled (module
// scripts need both) but never as "local", which would break module loading.
void register_page_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback on_request,
                          gpointer data);

// Answers with the page's file, decompressed on the fly, with the content
// security policy as a response header. A request for the events address goes
// to on_events, which finishes it (now or later) with answer_events().
using EventsRequestHandler = void (*)(WebKitURISchemeRequest* request, gpointer data);
void serve_page_request(WebKitURISchemeRequest* request, EventsRequestHandler on_events,
                        gpointer data);

// Finishes an events request with a body made by event_batch_body().
void answer_events(WebKitURISchemeRequest* request, std::string body);

}  // namespace qel::window
