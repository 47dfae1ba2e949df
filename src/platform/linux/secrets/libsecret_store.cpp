/*
 * Stores secrets in the desktop's Secret Service through libsecret's blocking calls. connect()
 * opens a session and hands the service reference to the store. read() and update() look the item
 * up with find(), which searches, may ask for an unlock and then searches again; add() writes
 * straight to the default collection. GLib errors are freed where they occur and become a status
 * or a plain result, and a locked item is kept apart from a missing one.
 */
#include "platform/linux/secrets/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

// Items are matched by their attributes alone, so items written by other tools
// (secret-tool store service … account …) are found too.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.orvellan.quorvale.host.Item";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The table borrows the key's strings and frees none of them, so the key must outlive this object
// and stay unchanged.
struct Attributes {
    explicit Attributes(const SecretItemKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

// Owns the list and a reference to each item. first() lends its item: take a reference to keep it
// longer than the list.
struct ItemList {
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList* items = nullptr;
    SecretItem* first() const { return items ? SECRET_ITEM(items->data) : nullptr; }
};

// Takes ownership of the error, which must not be null.
SecretStatus statusOf(GError* error) {
    g_error_free(error);
    return kSecretStatusUnavailable;
}

// Whether new items would go into a locked collection, where a lookup cannot see them.
bool defaultCollectionLocked(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        g_error_free(error);
        // When the state cannot be learned, say locked: the caller then reports an unreadable item
        // and not a missing one.
        return true;
    }
    // No default collection exists, so nothing can be hidden in it.
    if (!collection) return false;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked;
}

// The caller owns the returned reference. Null stands for an error as well as for no default
// collection.
SecretCollection* defaultCollection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) g_error_free(error);
    return collection;
}

// Asks the Secret Service to unlock object, which may show the user a password prompt. The user gets
// time to answer, but a prompt that nobody can see or answer must not hold the caller for good.
constexpr auto kUnlockLimit = std::chrono::seconds(20);

// The unlock call blocks, so a second thread keeps the time and cancels the call after the limit.
// Returns true only if something was really unlocked.
bool unlock(SecretService* service, gpointer object) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread limit([&] {
        std::unique_lock lock(mutex);
        // The predicate covers an unlock that ends before this thread starts to wait; the
        // notification alone would be missed and the full 20 seconds spent.
        if (!finished.wait_for(lock, kUnlockLimit, [&] { return done; })) g_cancellable_cancel(cancellable);
    });
    // A list of one element on the stack, which borrows object and needs no freeing.
    GList objects{object, nullptr, nullptr};
    GList* unlocked = nullptr;
    GError* error = nullptr;
    const gint count = secret_service_unlock_sync(service, &objects, cancellable, &unlocked, &error);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    // Join before releasing the cancellable and leaving the scope, since the thread uses both it
    // and the locals above.
    limit.join();
    g_list_free_full(unlocked, g_object_unref);
    g_object_unref(cancellable);
    if (error) {
        g_error_free(error);
        return false;
    }
    // A prompt the user dismisses can end without an error but with a count of 0.
    return count > 0;
}

// Expects out to be empty, as its list pointer is overwritten. Only the first match decides the
// status, and it is the one that read() and update() use.
SecretStatus search(SecretService* service, const SecretItemKey& key, bool loadSecret, ItemList& out) {
    Attributes attributes(key);
    GError* error = nullptr;
    int flags = SECRET_SEARCH_ALL;
    if (loadSecret) flags |= SECRET_SEARCH_LOAD_SECRETS;
    out.items = secret_service_search_sync(service, itemSchema(), attributes.table,
                                           static_cast<SecretSearchFlags>(flags), nullptr, &error);
    if (error) return statusOf(error);
    if (!out.first())
        return defaultCollectionLocked(service) ? kSecretStatusLocked : kSecretStatusItemNotFound;
    if (secret_item_get_locked(out.first())) return kSecretStatusLocked;
    return kSecretStatusOK;
}

// Finds the item, locked ones included. A locked item (or a locked default collection, which hides
// its items) is offered for unlock once per store before it counts as unreadable.
SecretStatus find(SecretService* service, const SecretItemKey& key, bool loadSecret, ItemList& out,
                  bool& unlockTried) {
    SecretStatus status = search(service, key, loadSecret, out);
    if (status != kSecretStatusLocked || unlockTried) return status;
    // Set before the attempt, so a refused or timed-out prompt also counts and later calls do not
    // wait another 20 seconds.
    unlockTried = true;
    bool unlocked = false;
    // A locked item that was found is unlocked itself; with no match, the collection that may hide
    // it is.
    if (SecretItem* item = out.first()) {
        unlocked = unlock(service, item);
    } else if (SecretCollection* collection = defaultCollection(service)) {
        unlocked = unlock(service, collection);
        g_object_unref(collection);
    }
    if (!unlocked) return status;
    // Release the first result before search() overwrites the pointer, or the list would leak.
    g_list_free_full(out.items, g_object_unref);
    out.items = nullptr;
    return search(service, key, loadSecret, out);
}

// The explicit length lets the secret contain zero bytes. The caller must unref the value.
SecretValue* valueOf(ByteView data) {
    return secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                            "text/plain");
}

}  // namespace

std::unique_ptr<LibsecretStore> LibsecretStore::connect() {
    GError* error = nullptr;
    // Opening a session is a real call, so this fails when nothing provides the service.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        g_error_free(error);
        if (service) g_object_unref(service);
        return nullptr;
    }
    if (!service) return nullptr;
    return std::unique_ptr<LibsecretStore>(new LibsecretStore(service));
}

LibsecretStore::~LibsecretStore() {
    g_object_unref(service_);
}

Expected<Bytes, SecretStatus> LibsecretStore::read(const SecretItemKey& key) {
    ItemList found;
    if (SecretStatus s = find(service_, key, true, found, unlockTried_); s != kSecretStatusOK)
        return unexpected(s);
    SecretValue* value = secret_item_get_secret(found.first());
    if (!value) return unexpected(kSecretStatusUnavailable);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied before the unref below, because bytes points into the value.
    Bytes result(reinterpret_cast<const std::uint8_t*>(bytes),
                 reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return result;
}

SecretStatus LibsecretStore::update(const SecretItemKey& key, ByteView data) {
    ItemList found;
    // The old secret is not needed, so it is not loaded.
    if (SecretStatus s = find(service_, key, false, found, unlockTried_); s != kSecretStatusOK) return s;
    // Only the secret changes; the label stays as the item was added.
    SecretValue* value = valueOf(data);
    GError* error = nullptr;
    secret_item_set_secret_sync(found.first(), value, nullptr, &error);
    secret_value_unref(value);
    return error ? statusOf(error) : kSecretStatusOK;
}

// Does not go through find(), so it makes no duplicate check of its own: libsecret updates an item
// in the collection whose attributes already match.
SecretStatus LibsecretStore::add(const SecretItemKey& key, ByteView data, const std::string& label) {
    Attributes attributes(key);
    SecretValue* value = valueOf(data);
    GError* error = nullptr;
    const bool ok =
        secret_service_store_sync(service_, itemSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, nullptr, &error);
    // Released before the result is looked at, so both outcomes free it.
    secret_value_unref(value);
    if (error) return statusOf(error);
    return ok ? kSecretStatusOK : kSecretStatusUnavailable;
}

}  // namespace kestrune
