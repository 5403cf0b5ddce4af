#pragma once

namespace qel::os {

// How many direct children of this process are still running (zombies excluded).
// The web engine's web and network processes are such children.
int count_running_children();

}  // namespace qel::os
