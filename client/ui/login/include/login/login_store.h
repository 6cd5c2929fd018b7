// The login store: the remembered account, password hash and the two check-box
// choices of the login window, in the global store "global_storage" (folder
// "Global" of the data folder), table config(_key_, _value_), one row per key.
//
// The store file is private to the user (0600 in a 0700 folder). The password
// hash goes to the desktop keyring when one is reachable; the table's
// "password" row then stays empty, and it holds the hash only on machines
// without a keyring.
#pragma once

#include "runtime/sqlite_db.h"

#include <memory>
#include <string>

struct stored_credentials {
    bool remember_password = false;
    bool auto_login = false;
    std::string username;
    std::string password;  // 32 lower-case hex digits, or empty
};

// Where the remembered password hash lives besides the table.
class password_vault {
public:
    virtual ~password_vault() = default;
    // False when the vault cannot be reached; the caller then uses the table.
    virtual bool store(const std::string& hash) = 0;
    // True when the vault answered; hash is empty when it holds none.
    virtual bool lookup(std::string& hash) = 0;
    virtual bool clear() = 0;
};

// The desktop keyring through libsecret; unreachable without a session bus.
std::unique_ptr<password_vault> make_keyring_vault();

class login_store {
public:
    // vault may be null: the table keeps everything.
    explicit login_store(std::unique_ptr<password_vault> vault = make_keyring_vault());
    ~login_store();
    login_store(const login_store&) = delete;
    login_store& operator=(const login_store&) = delete;

    // Opens Global/global_storage and creates the table when missing.
    bool open();
    bool is_open() const { return db.is_open(); }
    void close();

    // Reads every row; keys of other names are ignored, "true" compares exactly.
    bool load_credentials(stored_credentials& out);
    // Writes remember_password, auto_login and username, each inserted when
    // absent and updated when present, then the password, only when
    // write_password is set. Single failures are ignored.
    void save_credentials(const stored_credentials& in, bool write_password);

private:
    void save_value(const std::string& key, const std::string& value);

    sqlite_db db;
    std::unique_ptr<password_vault> vault;
};
