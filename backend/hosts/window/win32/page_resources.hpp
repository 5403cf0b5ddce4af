// The page's files as resources of the Windows program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qel::window {

// One file of the page, carried in the Windows program as a resource (RCDATA)
// with this number. The table is generated at build time from the bundled page.
struct PageResource {
  std::string_view path;  // absolute within the page's origin, e.g. "/assets/app.js"
  int id;
};

std::span<const PageResource> page_resources();

// The file for a request's path (query and fragment ignored); null when the
// page has no such file.
const PageResource* find_page_resource(std::string_view path);

// The resource's bytes, mapped from the program's image; none if it is missing.
std::optional<std::string_view> page_resource_bytes(const PageResource& file);

}  // namespace qel::window
