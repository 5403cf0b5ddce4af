#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qel::test {

// Helpers for tests that run inside tests/support/with-keyring.sh: a private
// D-Bus session whose gnome-keyring has an unlocked "login" collection.

// True inside such a session (the wrapper sets QEL_KEYRING_HOME).
bool inside_private_keyring();
// The wrapper's throwaway root directory (HOME and the XDG directories below it).
std::string keyring_root();

// Locks the default collection, as the user's screen locker or a log-out would.
void lock_default_collection();
// Unlocks it again with the keyring's password, as the user would at a prompt.
void unlock_default_collection();

// The process that owns the Secret Service name on the private bus: the daemon
// the wrapper started (or one started since); 0 when none does.
pid_t keyring_daemon_pid();
// Waits (bounded) until no process owns the Secret Service name.
bool wait_keyring_gone(std::chrono::milliseconds timeout);
// Starts a daemon again over the same keyring files, unlocked with the same
// password, and waits (bounded) until it serves the bus.
bool restart_keyring_daemon();

// An item in the keyring: its object path and all its attributes as
// "name=value" lines sorted by name.
struct FoundItem {
  std::string path;
  std::vector<std::string> attributes;
};
// The items with these attributes (any schema, any collection), locked or not.
std::vector<FoundItem> find_items(const std::vector<std::pair<std::string, std::string>>& attrs);

// Writes an item as another program (or an earlier version of this one) could
// have: these attributes, including "xdg:schema", and these secret bytes, into
// the collection with this alias ("default" or "session").
void put_item(const std::vector<std::pair<std::string, std::string>>& attrs,
              const std::string& secret, const std::string& collection_alias = "default");

// Whether the keyring holds any Remote Desktop credential ("TERMSRV/…" items of
// the kind "domain-password", which earlier versions wrote during a launch).
bool remote_desktop_items_present();

// Files under `root` whose bytes contain `needle`.
std::vector<std::string> files_containing(const std::string& root, const std::string& needle);

}  // namespace qel::test
