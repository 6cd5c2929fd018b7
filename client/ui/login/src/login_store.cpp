/*
 * Keeps the login form's remembered settings in a "config" key/value table of the global storage
 * database. The remembered password hash goes to the desktop keyring through libsecret, when a
 * vault is given and a session bus exists. open must succeed before load_credentials or
 * save_credentials do anything. load_credentials prefers a non-empty hash from the vault over the
 * one in the table. save_credentials writes the hash to the vault and empties the table row, or
 * keeps the hash in the row when the vault is missing or refuses it.
 */
#include "login/login_store.h"

#include "runtime/file_helpers.h"
#include "runtime/log.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace {

const SecretSchema* keyring_schema() {
    // One attribute, "item", identifies the entry, and the entry with a nullptr name ends the
    // attribute list.
    static const SecretSchema schema = {
        "org.veltra.Orlo.Login",
        SECRET_SCHEMA_NONE,
        {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// libsecret would try to start a bus of its own without one; a machine
// without a session bus simply has no keyring for us.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && path_exists(std::string(runtime) + "/bus");
}

class keyring_vault final : public password_vault {
public:
    bool store(const std::string& hash) override {
        if (!session_bus_present()) return false;
        GError* error = nullptr;
        gboolean ok =
            secret_password_store_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, "Orlo云盘 登录",
                                       hash.c_str(), nullptr, &error, "item", "remembered_password", nullptr);
        return finish(ok, error, "store");
    }
    bool lookup(std::string& hash) override {
        hash.clear();
        if (!session_bus_present()) return false;
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(keyring_schema(), nullptr, &error, "item",
                                                   "remembered_password", nullptr);
        // No error with nothing found still counts as success, with hash left empty.
        if (!finish(error == nullptr, error, "lookup")) return false;
        if (found) {
            hash = found;
            secret_password_free(found);
        }
        return true;
    }
    bool clear() override {
        if (!session_bus_present()) return false;
        GError* error = nullptr;
        secret_password_clear_sync(keyring_schema(), nullptr, &error, "item", "remembered_password", nullptr);
        return finish(error == nullptr, error, "clear");
    }

private:
    // With an error it logs, frees the error and returns false, whatever ok says; otherwise ok
    // stands.
    static bool finish(bool ok, GError* error, const char* what) {
        if (error) {
            log_warning(std::string("login store: keyring ") + what + " failed: " + error->message);
            g_error_free(error);
            return false;
        }
        return ok;
    }
};

}  // namespace

std::unique_ptr<password_vault> make_keyring_vault() {
    return std::make_unique<keyring_vault>();
}

login_store::login_store(std::unique_ptr<password_vault> v) : vault(std::move(v)) {}

login_store::~login_store() {
    close();
}

bool login_store::open() {
    if (!db.open(global_storage_name, global_folder_name)) {
        log_warning("login store: global_storage cannot be opened");
        return false;
    }
    // The table is created on first open; an existing table is left as it is.
    if (!db.table_exists("config")) db.execute("CREATE TABLE config(_key_ VARCHAR, _value_ VARCHAR);");
    return true;
}

void login_store::close() {
    db.close();
}

bool login_store::load_credentials(stored_credentials& out) {
    // Reset first, so a failed read leaves every field empty or false.
    out = {};
    if (!db.is_open()) return false;
    sqlite_values rows;
    if (!db.query("SELECT _key_, _value_ FROM config;", rows)) return false;
    // Rows come back flat, key then value: 8 values give 4 pairs, and an odd trailing value is
    // skipped. A key that appears twice keeps its last value.
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
        const std::string key = sqlite_value_text(rows[i]);
        const std::string value = sqlite_value_text(rows[i + 1]);
        if (key == "auto_login")
            out.auto_login = value == "true";
        else if (key == "remember_password")
            out.remember_password = value == "true";
        else if (key == "username")
            out.username = value;
        else if (key == "password")
            out.password = value;
    }
    std::string kept;
    // A non-empty keyring hash replaces the table's value; a missing or failing keyring leaves the
    // table's value in place.
    if (vault && vault->lookup(kept) && !kept.empty()) out.password = kept;
    return true;
}

void login_store::save_value(const std::string& key, const std::string& value) {
    sqlite_values count;
    // There is one row per key: an existing key is updated, a new one is inserted, and commit runs
    // after every single value.
    db.query("SELECT COUNT(*) FROM config WHERE _key_ = ?;", count, {key});
    if (!count.empty() && sqlite_value_int64(count.front()) > 0)
        db.execute("UPDATE config SET _value_ = ? WHERE _key_ = ?;", {value, key});
    else
        db.execute("INSERT INTO config (_key_, _value_) VALUES (?, ?);", {key, value});
    db.commit();
}

void login_store::save_credentials(const stored_credentials& in, bool write_password) {
    if (!db.is_open()) return;
    save_value("remember_password", in.remember_password ? "true" : "false");
    save_value("auto_login", in.auto_login ? "true" : "false");
    save_value("username", in.username);
    // With write_password false, the stored hash is left untouched, whether it sits in the table
    // or the keyring.
    if (!write_password) return;
    // With a keyring the hash leaves the file; the row is emptied so no older
    // hash lingers there. An empty hash clears both.
    bool in_vault = false;
    if (vault) in_vault = in.password.empty() ? vault->clear() : vault->store(in.password);
    // When there is no keyring, or the keyring call fails, the hash is written to the table row
    // instead.
    save_value("password", in_vault ? std::string() : in.password);
}
