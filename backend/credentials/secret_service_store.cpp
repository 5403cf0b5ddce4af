#include "credentials/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qel::credentials {

namespace {

// Owning handles for the GLib objects used below.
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

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.vandremoor.ssh-assistant.Credential",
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

const char* kind_name(CredentialKind kind) {
  return kind == CredentialKind::generic ? "generic" : "domain-password";
}

const char* collection_alias(Persistence persistence) {
  return persistence == Persistence::session ? "session" : "default";
}

// Attribute tables that own their strings.
HashPtr new_attributes() {
  return HashPtr(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}
void put(GHashTable* table, const char* name, std::string_view value) {
  g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
}
HashPtr designation(CredentialKind kind, std::string_view target) {
  HashPtr table = new_attributes();
  put(table.get(), "kind", kind_name(kind));
  put(table.get(), "target", target);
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
    return StoreErrorKind::other;
  }
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return StoreErrorKind::unavailable;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return StoreErrorKind::not_found;
  }
  return StoreErrorKind::other;
}

StoreError to_store_error(const GError* error) {
  StoreError out;
  out.kind = classify(error);
  // Remote errors arrive as "GDBus.Error:<name>: <message>"; keep the message.
  ErrorPtr copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  out.detail = copy->message != nullptr ? copy->message : "";
  return out;
}

// Why the secret of an item that was found could not be had: loading it again
// makes the service say (a locked collection answers IsLocked).
StoreError unreadable_error(SecretItem* item) {
  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &raw) && raw != nullptr) {
    ErrorPtr error(raw);
    StoreError out = to_store_error(error.get());
    if (secret_item_get_locked(item)) out.kind = StoreErrorKind::unavailable;
    return out;
  }
  if (raw != nullptr) g_error_free(raw);
  if (secret_item_get_locked(item))
    return StoreError{StoreErrorKind::unavailable, "Cannot get secret of a locked object", {}};
  return StoreError{StoreErrorKind::other, "The secret could not be loaded", {}};
}

struct ServiceOrError {
  ServicePtr service;
  std::optional<StoreError> error;
};

ServiceOrError open_service() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) {
    ErrorPtr error(raw);
    if (!error) return {nullptr, StoreError{StoreErrorKind::unavailable, "no Secret Service", {}}};
    return {nullptr, to_store_error(error.get())};
  }
  return {ServicePtr(service), std::nullopt};
}

// Every item of ours with this kind and target, in any collection, locked or not.
// With `unlock`, the service may ask the user to unlock a locked collection.
ItemList search(SecretService* service, GHashTable* attributes, bool unlock, bool load_secrets,
                std::optional<StoreError>& failure) {
  int flags = SECRET_SEARCH_ALL;
  if (unlock) flags |= SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, schema(), attributes,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  if (raw != nullptr) {
    ErrorPtr error(raw);
    failure = to_store_error(error.get());
  }
  return ItemList(found);
}

std::string attribute(SecretItem* item, const char* name) {
  HashPtr attributes(secret_item_get_attributes(item));
  auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
  return value != nullptr ? value : "";
}

bool same_attributes(SecretItem* item, GHashTable* wanted) {
  HashPtr has(secret_item_get_attributes(item));
  // The service adds the schema name; compare our own attributes only.
  g_hash_table_remove(has.get(), "xdg:schema");
  if (g_hash_table_size(has.get()) != g_hash_table_size(wanted)) return false;
  GHashTableIter it;
  gpointer key;
  gpointer value;
  g_hash_table_iter_init(&it, wanted);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    auto* other = static_cast<const char*>(g_hash_table_lookup(has.get(), key));
    if (other == nullptr || std::strcmp(other, static_cast<const char*>(value)) != 0) return false;
  }
  return true;
}

std::string object_path(SecretItem* item) {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  return path != nullptr ? path : "";
}

}  // namespace

std::optional<StoreError> SecretServiceStore::write(const CredentialRecord& record) {
  auto [service, failure] = open_service();
  if (failure) return failure;

  // Items with this kind and target written earlier with other attributes (another
  // user name, say) would otherwise live on beside the new one.
  HashPtr designated = designation(record.kind, record.target);
  ItemList earlier = search(service.get(), designated.get(), false, false, failure);
  if (failure) return failure;

  HashPtr attributes = designation(record.kind, record.target);
  put(attributes.get(), "user", record.user);
  if (record.alias) put(attributes.get(), "alias", *record.alias);
  if (record.comment) put(attributes.get(), "comment", *record.comment);

  static const char kEmpty[] = "";
  const auto* bytes =
      record.blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(record.blob.data());
  ValuePtr value(
      secret_value_new(bytes, static_cast<gssize>(record.blob.size()), "application/octet-stream"));

  const std::string collection =
      std::string("/org/freedesktop/secrets/aliases/") + collection_alias(record.persistence);
  GError* raw = nullptr;
  // Storing with the same attributes in the same collection replaces the item.
  if (!secret_service_store_sync(service.get(), schema(), attributes.get(), collection.c_str(),
                                 record.target.c_str(), value.get(), nullptr, &raw)) {
    ErrorPtr error(raw);
    if (!error) return StoreError{StoreErrorKind::other, "the item was not stored", {}};
    return to_store_error(error.get());
  }

  // The stored item took the place of an earlier one with the same attributes in
  // the same collection; every other earlier item of this kind and target goes.
  std::string collection_path;
  for (SecretItem* item : earlier.items()) {
    if (same_attributes(item, attributes.get())) {
      if (collection_path.empty()) {
        std::unique_ptr<SecretCollection, GObjectUnref> resolved(
            secret_collection_for_alias_sync(service.get(), collection_alias(record.persistence),
                                             SECRET_COLLECTION_NONE, nullptr, nullptr));
        collection_path =
            resolved ? std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(resolved.get()))) + "/"
                     : "?";
      }
      if (object_path(item).starts_with(collection_path)) continue;
    }
    // Best effort: the new credential is in place whatever happens here.
    secret_item_delete_sync(item, nullptr, nullptr);
  }
  return std::nullopt;
}

StoreRead SecretServiceStore::read(CredentialKind kind, std::string_view target) {
  auto [service, failure] = open_service();
  if (failure) return {failure, std::nullopt};

  HashPtr designated = designation(kind, target);
  ItemList found = search(service.get(), designated.get(), true, true, failure);
  if (failure) return {failure, std::nullopt};

  const auto items = found.items();
  for (SecretItem* item : items) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    StoredCredential credential{attribute(item, "user"),
                                SecretBytes(reinterpret_cast<const unsigned char*>(bytes), size)};
    return {std::nullopt, std::move(credential)};
  }
  // Found but without its secret: a locked collection hides the secret, not the
  // item. That is a store that cannot be used right now, never "no password".
  if (!items.empty()) return {unreadable_error(items.front()), std::nullopt};
  return {StoreError{StoreErrorKind::not_found, "no such credential", {}}, std::nullopt};
}

std::optional<StoreError> SecretServiceStore::remove(CredentialKind kind, std::string_view target) {
  auto [service, failure] = open_service();
  if (failure) return failure;

  HashPtr designated = designation(kind, target);
  ItemList found = search(service.get(), designated.get(), false, false, failure);
  if (failure) return failure;
  const auto items = found.items();
  if (items.empty()) return StoreError{StoreErrorKind::not_found, "no such credential", {}};

  for (SecretItem* item : items) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &raw)) {
      ErrorPtr error(raw);
      if (!error) return StoreError{StoreErrorKind::other, "the item was not deleted", {}};
      StoreError out = to_store_error(error.get());
      // Deleted by someone else since the search: gone is what was asked for.
      if (out.kind == StoreErrorKind::not_found) continue;
      if (secret_item_get_locked(item)) out.kind = StoreErrorKind::unavailable;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace qel::credentials
