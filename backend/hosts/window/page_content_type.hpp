// The Content-Type a page file is served with.
#pragma once

#include <string_view>

namespace qel::window {

// The Content-Type a file of the page is served with, from its name's extension.
std::string_view page_content_type(std::string_view file_name);

}  // namespace qel::window
