#include "keyring_fixture.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qel::test {

bool inside_private_keyring() {
  return std::getenv("QEL_KEYRING_HOME") != nullptr;
}

std::string keyring_root() {
  const char* home = std::getenv("QEL_KEYRING_HOME");
  return home != nullptr ? std::filesystem::path(home).parent_path().string() : std::string();
}

namespace {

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
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  EXPECT_EQ(locked, 1) << (error ? error->message : "");
  g_object_unref(collection);
  g_object_unref(s);
  if (error) g_error_free(error);
}

std::vector<FoundItem> find_items(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::vector<FoundItem> found;
  SecretService* s = service();
  if (s == nullptr) return found;
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : attrs)
    g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(s, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  for (GList* l = items; l != nullptr; l = l->next) {
    FoundItem item{g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)), {}};
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(l->data));
    GHashTableIter it;
    gpointer k;
    gpointer v;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &k, &v))
      item.attributes.push_back(std::string(static_cast<char*>(k)) + "=" + static_cast<char*>(v));
    g_hash_table_unref(attributes);
    std::sort(item.attributes.begin(), item.attributes.end());
    found.push_back(std::move(item));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(table);
  g_object_unref(s);
  if (error) g_error_free(error);
  std::sort(found.begin(), found.end(),
            [](const FoundItem& a, const FoundItem& b) { return a.path < b.path; });
  return found;
}

std::vector<std::string> files_containing(const std::string& root, const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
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
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : attrs)
    g_hash_table_insert(table, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream");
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
  return !find_items({{"kind", "domain-password"}}).empty();
}

}  // namespace qel::test
