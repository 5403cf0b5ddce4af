#pragma once

#include <string>

namespace qel {

// A random version-4 UUID in its 36-character lower-case text form, from the
// operating system's cryptographic random source.
std::string new_uuid_v4();

}  // namespace qel
