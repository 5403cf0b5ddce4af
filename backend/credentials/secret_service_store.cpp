#include "credentials/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_info.hpp"

namespace qel::credentials {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  // libsecret keeps secret values in memory that it wipes when released.
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A list of SecretItem references, released with the list.
class ItemList {
 public:
  explicit ItemList(GList* list) : list_(list) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list_, g_object_unref); }
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> out;
    for (GList* l = list_; l != nullptr; l = l->next) out.push_back(SECRET_ITEM(l->data));
    return out;
  }

 private:
  GList* list_;
};

// Every D-Bus call of one operation shares a cancellable that a watcher cancels
// at the operation's deadline: libsecret's synchronous calls otherwise wait as
// long as the daemon keeps them waiting (a stopped daemon, an open prompt).
class CancelAtDeadline {
 public:
  explicit CancelAtDeadline(Deadline deadline) : cancellable_(g_cancellable_new()) {
    if (deadline == kNoDeadline) return;
    if (deadline <= std::chrono::steady_clock::now()) {
      g_cancellable_cancel(cancellable_);
      return;
    }
    try {
      watcher_ = std::thread([this, deadline] {
        std::unique_lock lock(mutex_);
        if (!finished_.wait_until(lock, deadline, [this] { return done_; }))
          g_cancellable_cancel(cancellable_);
      });
    } catch (const std::system_error&) {
      // No thread to watch with: the call runs unbounded, as libsecret's would.
    }
  }
  CancelAtDeadline(const CancelAtDeadline&) = delete;
  CancelAtDeadline& operator=(const CancelAtDeadline&) = delete;
  ~CancelAtDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* get() const { return cancellable_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watcher_;
};

// An error that may come from a daemon that has gone or hangs: the shared
// connection to the service (with its session) is dropped, so that the next
// call talks to whichever daemon serves the bus by then.
StoreError after_failure(StoreError error, const CancelAtDeadline& limit) {
  if (limit.passed()) error = deadline_passed_error();
  if (error.kind == StoreErrorKind::unavailable || limit.passed()) secret_service_disconnect();
  return error;
}

StoreError locked_error() {
  return {StoreErrorKind::unavailable, "the keyring is locked"};
}

// A locked keyring may hide its items from a search altogether (a daemon that
// was started without the user's password has not even read them): finding
// nothing there means nothing, and must not read as "no password saved".
bool default_collection_locked(SecretService* service, GCancellable* cancellable) {
  std::unique_ptr<SecretCollection, GObjectUnref> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, nullptr));
  return collection && secret_collection_get_locked(collection.get());
}

const std::string& schema_name() {
  static const std::string name = std::string(kApplicationId) + ".Credential";
  return name;
}

// The schema of the items; "alias" and "comment" stay declared so that items
// written by earlier versions still match it.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      schema_name().c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &kSchema;
}

HashPtr new_attributes() {
  return HashPtr(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}
void put(GHashTable* table, const char* name, std::string_view value) {
  g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
}
// What names a server's item in every version: its kind and target.
HashPtr designation(std::string_view server_id) {
  HashPtr table = new_attributes();
  put(table.get(), "kind", "generic");
  put(table.get(), "target", std::string(server_id) + "." + std::string(kApplicationId));
  return table;
}

bool is_one_of(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

StoreErrorKind classify(const GError* error) {
  if (error->domain == G_IO_ERROR) return StoreErrorKind::unavailable;
  if (error->domain == G_DBUS_ERROR) {
    // The bus or the service cannot be reached (no daemon, no bus, no answer).
    if (is_one_of(error->code,
                  {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                   G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_TIMEOUT, G_DBUS_ERROR_TIMED_OUT,
                   G_DBUS_ERROR_DISCONNECTED, G_DBUS_ERROR_NO_SERVER, G_DBUS_ERROR_NO_NETWORK,
                   G_DBUS_ERROR_IO_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED, G_DBUS_ERROR_SPAWN_FAILED,
                   G_DBUS_ERROR_SPAWN_CHILD_EXITED, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND,
                   G_DBUS_ERROR_SPAWN_SERVICE_INVALID}))
      return StoreErrorKind::unavailable;
    return StoreErrorKind::failed;
  }
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return StoreErrorKind::unavailable;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return StoreErrorKind::not_found;
  }
  return StoreErrorKind::failed;
}

StoreError to_store_error(const GError* error) {
  // Remote errors arrive as "GDBus.Error:<name>: <message>"; keep the message.
  ErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return {classify(error), copy->message != nullptr ? copy->message : ""};
}

StoreError take_error(GError* raw, const char* otherwise) {
  ErrorPtr error(raw);
  if (!error) return {StoreErrorKind::failed, otherwise};
  return to_store_error(error.get());
}

// Why the secret of an item that was found could not be had: loading it again
// makes the service say (a locked collection answers IsLocked).
StoreError unreadable_error(SecretItem* item, GCancellable* cancellable) {
  GError* raw = nullptr;
  const bool loaded = secret_item_load_secret_sync(item, cancellable, &raw);
  StoreError out = loaded ? StoreError{StoreErrorKind::failed, "The secret could not be loaded"}
                          : take_error(raw, "Cannot get secret of a locked object");
  if (loaded && raw != nullptr) g_error_free(raw);
  if (secret_item_get_locked(item)) out.kind = StoreErrorKind::unavailable;
  return out;
}

struct ServiceOrError {
  ServicePtr service;
  std::optional<StoreError> error;
};

ServiceOrError open_service(GCancellable* cancellable) {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw);
  if (service == nullptr) {
    StoreError error = take_error(raw, "no Secret Service");
    if (raw == nullptr) error.kind = StoreErrorKind::unavailable;
    return {nullptr, error};
  }
  return {ServicePtr(service), std::nullopt};
}

// Every item of the server, in any collection, locked or not. With `unlock`, the
// service may ask the user to unlock a locked collection.
ItemList search(SecretService* service, std::string_view server_id, bool unlock,
                GCancellable* cancellable, std::optional<StoreError>& failure) {
  HashPtr attributes = designation(server_id);
  int flags = SECRET_SEARCH_ALL;
  if (unlock) flags |= SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  GList* found =
      secret_service_search_sync(service, schema(), attributes.get(),
                                 static_cast<SecretSearchFlags>(flags), cancellable, &raw);
  if (raw != nullptr) failure = take_error(raw, "");
  return ItemList(found);
}

std::string object_path(gpointer proxy) {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
  return path != nullptr ? path : "";
}

// Whether the item is the one a store into the default collection with exactly
// these attributes has just written.
bool is_the_stored_item(SecretItem* item, GHashTable* stored, const std::string& collection_path) {
  HashPtr has(secret_item_get_attributes(item));
  // The service adds the schema name; compare our own attributes only.
  g_hash_table_remove(has.get(), "xdg:schema");
  if (g_hash_table_size(has.get()) != g_hash_table_size(stored)) return false;
  GHashTableIter it;
  gpointer key;
  gpointer value;
  g_hash_table_iter_init(&it, stored);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    auto* other = static_cast<const char*>(g_hash_table_lookup(has.get(), key));
    if (other == nullptr || std::strcmp(other, static_cast<const char*>(value)) != 0) return false;
  }
  return object_path(item).starts_with(collection_path);
}

std::optional<StoreError> store_once(std::string_view server_id, const Secret& blob,
                                     const CancelAtDeadline& limit) {
  if (limit.passed()) return deadline_passed_error();
  auto [service, failure] = open_service(limit.get());
  if (failure) return after_failure(*failure, limit);

  HashPtr attributes = designation(server_id);
  put(attributes.get(), "user", server_id);
  static const char kEmpty[] = "";
  ValuePtr value(secret_value_new(blob.empty() ? kEmpty : blob.view().data(),
                                  static_cast<gssize>(blob.size()), "application/octet-stream"));
  const std::string label = std::string(server_id) + "." + std::string(kApplicationId);
  GError* raw = nullptr;
  // The service replaces an item whose attributes match; the item may be an
  // earlier version's, which it then updates in place.
  if (!secret_service_store_sync(service.get(), schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), limit.get(),
                                 &raw))
    return after_failure(take_error(raw, "the item was not stored"), limit);

  // Other items of this server (an earlier version's with other attributes, or
  // one in another collection) would otherwise live on beside the new one. Only
  // a fresh search sees the attributes as they are now.
  std::optional<StoreError> ignored;
  ItemList now = search(service.get(), server_id, false, limit.get(), ignored);
  std::unique_ptr<SecretCollection, GObjectUnref> collection(secret_collection_for_alias_sync(
      service.get(), "default", SECRET_COLLECTION_NONE, limit.get(), nullptr));
  const std::string collection_path = collection ? object_path(collection.get()) + "/" : "?";
  bool kept = false;
  for (SecretItem* item : now.items()) {
    if (!kept && is_the_stored_item(item, attributes.get(), collection_path)) {
      kept = true;
      continue;
    }
    // Best effort: the new password is in place whatever happens here.
    secret_item_delete_sync(item, limit.get(), nullptr);
  }
  return std::nullopt;
}

StoredPassword ask_once(std::string_view server_id, const CancelAtDeadline& limit) {
  if (limit.passed()) return {deadline_passed_error(), {}};
  auto [service, failure] = open_service(limit.get());
  if (failure) return {after_failure(*failure, limit), {}};
  ItemList found = search(service.get(), server_id, true, limit.get(), failure);
  if (failure) return {after_failure(*failure, limit), {}};

  const auto items = found.items();
  for (SecretItem* item : items) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    return {std::nullopt, Secret(bytes, size)};
  }
  // Found but without its secret: a locked collection hides the secret, not the
  // item. That is a store that cannot be used right now, never "no password".
  if (!items.empty())
    return {after_failure(unreadable_error(items.front(), limit.get()), limit), {}};
  if (default_collection_locked(service.get(), limit.get())) return {locked_error(), {}};
  return {StoreError{StoreErrorKind::not_found, "no such credential"}, {}};
}

std::optional<StoreError> erase_once(std::string_view server_id, const CancelAtDeadline& limit) {
  if (limit.passed()) return deadline_passed_error();
  auto [service, failure] = open_service(limit.get());
  if (failure) return after_failure(*failure, limit);
  ItemList found = search(service.get(), server_id, false, limit.get(), failure);
  if (failure) return after_failure(*failure, limit);
  const auto items = found.items();
  if (items.empty()) {
    if (default_collection_locked(service.get(), limit.get())) return locked_error();
    return StoreError{StoreErrorKind::not_found, "no such credential"};
  }

  for (SecretItem* item : items) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(item, limit.get(), &raw)) {
      StoreError out = take_error(raw, "the item was not deleted");
      // Deleted by someone else since the search: gone is what was asked for.
      if (out.kind == StoreErrorKind::not_found) continue;
      if (secret_item_get_locked(item)) out.kind = StoreErrorKind::unavailable;
      return after_failure(out, limit);
    }
  }
  return std::nullopt;
}

// A failure to reach the service may come from a connection to a daemon that
// has gone (and been started again since): after_failure dropped it, so one
// more try, within the same deadline, talks to the daemon that is there now.
bool worth_another_try(const std::optional<StoreError>& error, const CancelAtDeadline& limit) {
  return error && error->kind == StoreErrorKind::unavailable && !limit.passed();
}

}  // namespace

std::optional<StoreError> SecretServiceStore::store(std::string_view server_id, const Secret& blob,
                                                    Deadline deadline) {
  const CancelAtDeadline limit(deadline);
  auto error = store_once(server_id, blob, limit);
  if (worth_another_try(error, limit)) error = store_once(server_id, blob, limit);
  return error;
}

StoredPassword SecretServiceStore::ask(std::string_view server_id, Deadline deadline) {
  const CancelAtDeadline limit(deadline);
  StoredPassword out = ask_once(server_id, limit);
  if (worth_another_try(out.error, limit)) out = ask_once(server_id, limit);
  return out;
}

std::optional<StoreError> SecretServiceStore::erase(std::string_view server_id, Deadline deadline) {
  const CancelAtDeadline limit(deadline);
  auto error = erase_once(server_id, limit);
  if (worth_another_try(error, limit)) error = erase_once(server_id, limit);
  return error;
}

std::unique_ptr<PasswordStore> make_platform_password_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace qel::credentials
