/*
 * Drives the gnome-keyring of a private test session over D-Bus and libsecret: it locks and
 * unlocks the default collection, finds which process owns the Secret Service name, restarts the
 * daemon with a shell command, and reads or writes items directly. Each helper opens its own bus
 * or service connection and releases it before returning, so calls share no state beyond the
 * daemon and the password constant the wrapper script also uses. Failures are reported through
 * gtest macros, so these run inside a test body. keyring_daemon_pid is the probe that
 * wait_keyring_gone and restart_keyring_daemon poll.
 */
#include "keyring_fixture.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qel::test {

// Only whether the variable is set matters here, not its value.
bool inside_private_keyring() {
  return std::getenv("QEL_KEYRING_HOME") != nullptr;
}

// The parent of QEL_KEYRING_HOME: with it set to /tmp/k/home the result is /tmp/k. Empty when the
// variable is unset.
std::string keyring_root() {
  const char* home = std::getenv("QEL_KEYRING_HOME");
  return home != nullptr ? std::filesystem::path(home).parent_path().string() : std::string();
}

namespace {

// The password of the throwaway keyring, as tests/support/with-keyring.sh sets it.
constexpr const char* kKeyringPassword = "qel-test-keyring";

// Runs the command through the shell and returns its exit code, or -1 when the shell did not exit
// normally (killed by a signal, or system itself failed).
int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The caller gets a reference it must unref. A missing service is a non-fatal test failure and
// yields null, on which each caller here returns without doing anything.
SecretService* service() {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (s == nullptr) {
    ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return s;
}

}  // namespace

void lock_default_collection() {
  SecretService* s = service();
  if (s == nullptr) return;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // ASSERT in a void function returns from it on failure, so nothing below runs.
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many of the listed objects it locked; with the one collection in the
  // list, 1 means it is now locked.
  const gint locked = secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  EXPECT_EQ(locked, 1) << (error ? error->message : "");
  g_object_unref(collection);
  g_object_unref(s);
  if (error) g_error_free(error);
}

void unlock_default_collection() {
  // gnome-keyring's own unlock call takes the password directly (no prompt),
  // over a "plain" session opened on the same connection.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << (error ? error->message : "no bus");
  // A plain session carries the secret unencrypted, so the password can be sent below as raw bytes
  // without negotiating keys.
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
      G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(opened, nullptr) << (error ? error->message : "");
  GVariant* output = nullptr;
  const char* session = nullptr;
  // output gets its own reference, freed below; session points into opened, so opened is kept
  // until the end.
  g_variant_get(opened, "(v&o)", &output, &session);
  const std::string password = kKeyringPassword;
  // A Secret struct: session path, empty parameters (a plain session takes none), the password
  // bytes and their content type. The floating value is taken over by the argument tuple of the
  // call below.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
      "text/plain");
  // The collection is named by its object path, not through the default alias.
  GVariant* unlocked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // EXPECT rather than ASSERT, so the cleanup below still runs on failure.
  EXPECT_NE(unlocked, nullptr) << (error ? error->message : "");
  if (unlocked) g_variant_unref(unlocked);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
  if (error) g_error_free(error);
}

// Asks the bus daemon for the pid behind the Secret Service name. When nobody owns the name the
// call fails and the result stays 0, as it does without a session bus.
pid_t keyring_daemon_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return 0;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  pid_t pid = 0;
  if (reply != nullptr) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    pid = static_cast<pid_t>(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return pid;
}

// Polls every 20 ms. The pid is checked before the deadline, so a daemon already gone gives true
// at once even with a zero timeout; with 1 s it makes about 50 checks.
bool wait_keyring_gone(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (keyring_daemon_pid() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_usleep(20 * 1000);
  }
  return true;
}

bool restart_keyring_daemon() {
  // The daemon reads the unlock password from standard input. A nonzero exit is reported at once,
  // without waiting for the bus.
  if (run_shell("printf %s " + std::string(kKeyringPassword) +
                " | gnome-keyring-daemon --unlock --components=secrets >/dev/null") != 0)
    return false;
  // At most 200 checks 25 ms apart, about 5 s, for the new daemon to take the Secret Service name.
  for (int i = 0; i < 200; ++i) {
    if (keyring_daemon_pid() != 0) return true;
    g_usleep(25 * 1000);
  }
  return false;
}

std::vector<FoundItem> find_items(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::vector<FoundItem> found;
  SecretService* s = service();
  if (s == nullptr) return found;
  // The table has no free functions and only borrows the strings of attrs, so attrs must outlive
  // the search below.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : attrs)
    g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK returns every match, locked items included, and
  // unlocks nothing.
  GList* items = secret_service_search_sync(s, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  for (GList* l = items; l != nullptr; l = l->next) {
    // The object path is copied into a std::string before the proxies are released below.
    FoundItem item{g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)), {}};
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(l->data));
    GHashTableIter it;
    gpointer k;
    gpointer v;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &k, &v))
      item.attributes.push_back(std::string(static_cast<char*>(k)) + "=" + static_cast<char*>(v));
    g_hash_table_unref(attributes);
    // Hash table order is arbitrary; sorting the name=value lines makes comparisons in tests
    // stable.
    std::sort(item.attributes.begin(), item.attributes.end());
    found.push_back(std::move(item));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(table);
  g_object_unref(s);
  if (error) g_error_free(error);
  // Sorted by object path for the same reason: search order is not fixed.
  std::sort(found.begin(), found.end(),
            [](const FoundItem& a, const FoundItem& b) { return a.path < b.path; });
  return found;
}

std::vector<std::string> files_containing(const std::string& root, const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code ec;
  // Permission-denied folders are skipped; any other error sets ec, and the check below ends the
  // walk with the hits found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only regular files are read, each one whole into memory.
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) hits.push_back(it->path().string());
  }
  return hits;
}

void put_item(const std::vector<std::pair<std::string, std::string>>& attrs,
              const std::string& secret, const std::string& collection_alias) {
  SecretService* s = service();
  if (s == nullptr) return;
  // As in find_items, the table borrows the strings of attrs for the length of the call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : attrs)
    g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream");
  // The collection is addressed by its alias object path, e.g. .../aliases/default.
  const std::string collection = "/org/freedesktop/secrets/aliases/" + collection_alias;
  GError* error = nullptr;
  // No schema: the attributes, xdg:schema among them, are taken as given.
  EXPECT_TRUE(secret_service_store_sync(s, nullptr, table, collection.c_str(), "test item", value,
                                        nullptr, &error))
      << (error ? error->message : "");
  secret_value_unref(value);
  g_hash_table_unref(table);
  g_object_unref(s);
  if (error) g_error_free(error);
}

bool remote_desktop_items_present() {
  // Matches on the kind attribute alone, in any collection and locked or not, since find_items
  // searches everything.
  return !find_items({{"kind", "domain-password"}}).empty();
}

}  // namespace qel::test
