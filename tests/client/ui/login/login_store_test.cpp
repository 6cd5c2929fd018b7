// The login store against a real database file in a temporary data folder.
#include "login/login_store.h"

#include "runtime/file_helpers.h"
#include "test_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class fake_vault final : public password_vault {
public:
    explicit fake_vault(bool reachable, std::string* box) : reachable(reachable), box(box) {}
    bool store(const std::string& hash) override {
        if (reachable) *box = hash;
        return reachable;
    }
    bool lookup(std::string& hash) override {
        hash = reachable ? *box : std::string();
        return reachable;
    }
    bool clear() override {
        if (reachable) box->clear();
        return reachable;
    }

private:
    bool reachable;
    std::string* box;
};

std::string store_path() {
    return get_data_directory() + "/Global/global_storage";
}

using test_support::read_file;

class login_store_test : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(get_data_directory() + "/Global"); }
    std::string keyring;
};

const char* hash_a = "0123456789abcdef0123456789abcdef";
const char* hash_b = "fedcba9876543210fedcba9876543210";

TEST_F(login_store_test, saves_and_reads_back_every_key_with_quotes_kept) {
    {
        login_store store(nullptr);
        ASSERT_TRUE(store.open());
        store.save_credentials({true, true, "o'brien'); DROP TABLE config;--", hash_a}, true);
    }
    login_store store(nullptr);
    ASSERT_TRUE(store.open());
    stored_credentials got;
    ASSERT_TRUE(store.load_credentials(got));
    EXPECT_TRUE(got.remember_password);
    EXPECT_TRUE(got.auto_login);
    EXPECT_EQ(got.username, "o'brien'); DROP TABLE config;--");
    EXPECT_EQ(got.password, hash_a);

    // One row per key after a second save: updated, not inserted again.
    store.save_credentials({false, false, "bob", hash_b}, false);
    sqlite_db raw;
    ASSERT_TRUE(raw.open("global_storage", "Global"));
    sqlite_values rows;
    ASSERT_TRUE(raw.query("SELECT _key_, _value_ FROM config ORDER BY _key_;", rows));
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(sqlite_value_text(rows[0]), "auto_login");
    EXPECT_EQ(sqlite_value_text(rows[1]), "false");
    EXPECT_EQ(sqlite_value_text(rows[2]), "password");
    EXPECT_EQ(sqlite_value_text(rows[3]), hash_a) << "a save without the password leaves its row alone";
    EXPECT_EQ(sqlite_value_text(rows[5]), "false");
    EXPECT_EQ(sqlite_value_text(rows[7]), "bob");
}

TEST_F(login_store_test, reads_only_exact_true_and_ignores_other_keys) {
    login_store store(nullptr);
    ASSERT_TRUE(store.open());
    sqlite_db raw;
    ASSERT_TRUE(raw.open("global_storage", "Global"));
    raw.execute(
        "INSERT INTO config VALUES ('auto_login', 'TRUE'), ('remember_password', 'true'), "
        "('theme', 'dark'), (7, 'x'), ('username', NULL);");
    stored_credentials got;
    ASSERT_TRUE(store.load_credentials(got));
    EXPECT_FALSE(got.auto_login);
    EXPECT_TRUE(got.remember_password);
    EXPECT_EQ(got.username, "") << "a value that is not text reads as empty";
}

TEST_F(login_store_test, keeps_the_hash_in_a_reachable_keyring_and_out_of_the_file) {
    {
        login_store store(std::make_unique<fake_vault>(false, &keyring));
        ASSERT_TRUE(store.open());
        store.save_credentials({true, false, "alice", hash_a}, true);
    }
    EXPECT_NE(read_file(store_path()).find(hash_a), std::string::npos) << "no keyring: the table keeps it";

    login_store store(std::make_unique<fake_vault>(true, &keyring));
    ASSERT_TRUE(store.open());
    store.save_credentials({true, true, "alice", hash_b}, true);
    EXPECT_EQ(keyring, hash_b);
    store.close();
    std::string bytes = read_file(store_path());
    EXPECT_EQ(bytes.find(hash_a), std::string::npos);
    EXPECT_EQ(bytes.find(hash_b), std::string::npos);

    ASSERT_TRUE(store.open());
    stored_credentials got;
    ASSERT_TRUE(store.load_credentials(got));
    EXPECT_EQ(got.password, hash_b);

    // An empty hash (after an SMS sign-in) clears the keyring as well.
    store.save_credentials({true, true, "13800000000", ""}, true);
    EXPECT_EQ(keyring, "");
    ASSERT_TRUE(store.load_credentials(got));
    EXPECT_EQ(got.password, "");
}

TEST_F(login_store_test, file_and_folder_are_private_to_the_user) {
    login_store store(nullptr);
    ASSERT_TRUE(store.open());
    struct stat file_info {
    }, folder_info{};
    ASSERT_EQ(stat(store_path().c_str(), &file_info), 0);
    ASSERT_EQ(stat((get_data_directory() + "/Global").c_str(), &folder_info), 0);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
}

}  // namespace
