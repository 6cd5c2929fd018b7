/*
 * Tests a key-value store kept in files under a root folder named by an environment variable:
 * writing, reading and deleting values, key and value names that ignore case, separate hives,
 * refusal of key paths that would leave a hive, the user hive's file mode, and concurrent writers.
 * Each fixture test starts from a fresh temporary root.
 */
#include "platform/registry.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

using platform::registry_hive;
using namespace test_support;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    temp_folder root;
    scoped_env env{"VELTRA_PLATFORM_ROOT", root.path};
};

constexpr const char* product_key = "SOFTWARE\\Veltra_Cloud";

}  // namespace

TEST_F(RegistryTest, WriteReadDeleteValue) {
    EXPECT_FALSE(platform::registry_key_exists(registry_hive::local_machine, product_key));
    EXPECT_FALSE(platform::registry_read_value(registry_hive::local_machine, product_key, "channel"));

    ASSERT_TRUE(platform::registry_write_value(registry_hive::local_machine, product_key, "channel", "pc"));
    ASSERT_TRUE(
        platform::registry_write_value(registry_hive::local_machine, product_key, "imagepath", "/opt/x:y"));
    EXPECT_TRUE(platform::registry_key_exists(registry_hive::local_machine, product_key));
    // Writing a value creates the key's parents too, and they match whatever their case.
    EXPECT_TRUE(platform::registry_key_exists(registry_hive::local_machine, "software"));
    EXPECT_EQ(platform::registry_read_value(registry_hive::local_machine, product_key, "channel"), "pc");

    // Overwrite keeps one value; names and key parts ignore case.
    ASSERT_TRUE(platform::registry_write_value(registry_hive::local_machine, "software\\VELTRA_CLOUD",
                                               "Channel", "x"));
    EXPECT_EQ(platform::registry_read_value(registry_hive::local_machine, product_key, "CHANNEL"), "x");

    // The hives are apart.
    EXPECT_FALSE(platform::registry_key_exists(registry_hive::current_user, product_key));

    EXPECT_TRUE(platform::registry_delete_value(registry_hive::local_machine, product_key, "imagepath"));
    // Deleting an absent value returns false, and removing one value keeps the key and its other
    // values.
    EXPECT_FALSE(platform::registry_delete_value(registry_hive::local_machine, product_key, "imagepath"));
    EXPECT_FALSE(platform::registry_read_value(registry_hive::local_machine, product_key, "imagepath"));
    EXPECT_EQ(platform::registry_read_value(registry_hive::local_machine, product_key, "channel"), "x");
    EXPECT_TRUE(platform::registry_key_exists(registry_hive::local_machine, product_key));
}

TEST_F(RegistryTest, ValuesWithSeparatorsAndPathNamesRoundTrip) {
    const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags";
    // Names and values with =, line breaks, carriage returns and backslashes must come back byte
    // for byte, and an empty value must read as present, not absent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Veltra Cloud/VeltraSetup", "1"}, {"a=b", "c=d"}, {"line\nbreak", "two\nlines\r\n"},
        {"back\\slash", "\\e\\n\\\\"},          {"empty", ""},
    };
    for (const auto& [name, value] : cases)
        ASSERT_TRUE(platform::registry_write_value(registry_hive::current_user, key, name, value)) << name;
    for (const auto& [name, value] : cases)
        EXPECT_EQ(platform::registry_read_value(registry_hive::current_user, key, name), value) << name;
}

TEST_F(RegistryTest, KeyPathsThatLeaveTheHiveAreRefused) {
    // Each path climbs out with .., holds an empty part, is empty, uses a forward slash, or starts
    // or ends with a separator; all three calls refuse it, and nothing appears outside the root.
    for (const char* bad : {"..\\etc", "a\\..\\b", "a\\\\b", "", "a/b", "\\a", "a\\"}) {
        EXPECT_FALSE(platform::registry_write_value(registry_hive::current_user, bad, "v", "1")) << bad;
        EXPECT_FALSE(platform::registry_create_key(registry_hive::current_user, bad)) << bad;
        EXPECT_FALSE(platform::registry_key_exists(registry_hive::current_user, bad)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(root.path + "/etc"));
}

TEST_F(RegistryTest, CreateKeyAndUserHiveIsPrivate) {
    ASSERT_TRUE(platform::registry_create_key(registry_hive::current_user, "Software\\A\\B"));
    EXPECT_TRUE(platform::registry_key_exists(registry_hive::current_user, "Software\\A"));
    // A key that exists but holds no values still reads any value as absent.
    EXPECT_FALSE(platform::registry_read_value(registry_hive::current_user, "Software\\A\\B", "v"));
    ASSERT_TRUE(platform::registry_write_value(registry_hive::current_user, "Software\\A\\B", "v", "1"));
    struct stat st {};
    // Key parts are stored lowercased as nested folders under HKCU, and the values file is
    // readable and writable by its owner alone.
    ASSERT_EQ(stat((root.path + "/HKCU/software/a/b/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    std::vector<std::thread> writers;
    // Six threads write 15 values each into one key under names that never collide (v0 to v14,
    // v100 to v114 and so on), so all 90 must read back, showing no write overwrote another.
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 15; ++i)
                platform::registry_write_value(registry_hive::current_user, "K",
                                               "v" + std::to_string(t * 100 + i), std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(platform::registry_read_value(registry_hive::current_user, "K",
                                                    "v" + std::to_string(t * 100 + i)),
                      std::to_string(i));
}

TEST(RegistryRoots, DefaultFolders) {
    scoped_env no_root("VELTRA_PLATFORM_ROOT", std::nullopt);
    scoped_env config("XDG_CONFIG_HOME", "/home/u/.cfg");
    // With no root set, the machine hive lives under /etc and the user hive under XDG_CONFIG_HOME.
    EXPECT_EQ(platform::registry_hive_folder(registry_hive::local_machine), "/etc/Veltra_Cloud");
    EXPECT_EQ(platform::registry_hive_folder(registry_hive::current_user), "/home/u/.cfg/Veltra_Cloud");
}
