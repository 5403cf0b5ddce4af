#pragma once

namespace qel::os {

// How many direct children of this process are still running (zombies excluded),
// leaving out those that lead a session of their own, which were started to
// outlive this program. The web engine's web and network processes count.
int count_running_children();

}  // namespace qel::os
