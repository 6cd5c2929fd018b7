/*
 * Tests how special folders are worked out: entries of user-dirs config text, XDG variables with
 * defaults under HOME, root acting for the user named in SUDO_UID, and the program's own path and
 * version. The fixture points HOME at a temporary folder and unsets every variable that could
 * change a result, so each test sets only what it checks.
 */
#include "platform/folders.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace test_support;
using platform::special_folder;

TEST(UserDirs, EntriesOfTheConfigFile) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
        "  XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
        "XDG_MUSIC_DIR=\"relative\"\n"
        "XDG_VIDEOS_DIR=$HOME/unquoted\n";
    // Each case is a name, a home and the expected path: only quoted values that are absolute or
    // start with $HOME count, leading spaces are allowed, and an empty home yields nothing even
    // for a $HOME entry.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"DESKTOP", "/home/u", "/home/u/桌面"},
        {"DOWNLOAD", "/home/u", "/data/dl"},
        {"MUSIC", "/home/u", ""},
        {"VIDEOS", "/home/u", ""},
        {"PICTURES", "/home/u", ""},
        {"DESKTOP", "", ""},
    };
    for (const auto& [name, home, want] : cases)
        EXPECT_EQ(platform::user_dir_from_config(text, home, name), want) << name << " " << home;
}

class SpecialFolders : public ::testing::Test {
protected:
    temp_folder home;
    scoped_env h{"HOME", home.path};
    scoped_env data{"XDG_DATA_HOME", std::nullopt};
    scoped_env config{"XDG_CONFIG_HOME", std::nullopt};
    scoped_env runtime{"XDG_RUNTIME_DIR", std::nullopt};
    scoped_env tmp{"TMPDIR", std::nullopt};
    scoped_env sudo{"SUDO_UID", std::nullopt};
    scoped_env pkexec{"PKEXEC_UID", std::nullopt};
};

TEST_F(SpecialFolders, DefaultsUnderHome) {
    const std::string h = home.path;
    EXPECT_EQ(platform::get_special_folder(special_folder::app_data), h + "/.local/share");
    EXPECT_EQ(platform::get_special_folder(special_folder::config), h + "/.config");
    EXPECT_EQ(platform::get_special_folder(special_folder::desktop), h + "/Desktop");
    EXPECT_EQ(platform::get_special_folder(special_folder::downloads), h + "/Downloads");
    EXPECT_EQ(platform::get_special_folder(special_folder::programs), h + "/.local/share/applications");
    // With TMPDIR unset, temp is /tmp.
    EXPECT_EQ(platform::get_special_folder(special_folder::temp), "/tmp");
}

TEST_F(SpecialFolders, XdgVariablesAndUserDirs) {
    // The trailing slash is dropped, as the app_data check shows.
    scoped_env d("XDG_DATA_HOME", home.path + "/data/");
    scoped_env c("XDG_CONFIG_HOME", home.path + "/cfg");
    scoped_env r("XDG_RUNTIME_DIR", home.path + "/run");
    // A relative TMPDIR is ignored, so temp stays /tmp.
    scoped_env t("TMPDIR", "relative/tmp");
    std::filesystem::create_directories(home.path + "/cfg");
    write_text(home.path + "/cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(platform::get_special_folder(special_folder::app_data), home.path + "/data");
    EXPECT_EQ(platform::get_special_folder(special_folder::programs), home.path + "/data/applications");
    EXPECT_EQ(platform::get_special_folder(special_folder::desktop), home.path + "/Schreibtisch");
    // The config file has no download entry, so downloads keeps its default under HOME.
    EXPECT_EQ(platform::get_special_folder(special_folder::downloads), home.path + "/Downloads");
    EXPECT_EQ(platform::get_special_folder(special_folder::runtime), home.path + "/run");
    EXPECT_EQ(platform::get_special_folder(special_folder::temp), "/tmp");
}

TEST_F(SpecialFolders, RootActsForTheInvokingUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string their_home = nobody->pw_dir;
    // Root's own XDG_DATA_HOME is ignored while acting for another user; app_data follows that
    // user's home.
    scoped_env d("XDG_DATA_HOME", "/root/.local/share");
    scoped_env sudo_uid("SUDO_UID", std::to_string(nobody->pw_uid));
    ASSERT_EQ(platform::invoking_user(), nobody->pw_uid);
    EXPECT_EQ(platform::get_special_folder(special_folder::app_data), their_home + "/.local/share");
    EXPECT_EQ(platform::get_special_folder(special_folder::desktop), their_home + "/Desktop");

    // A SUDO_UID of 0 names root itself, so there is no other user to act for.
    scoped_env root_uid("SUDO_UID", "0");
    EXPECT_FALSE(platform::invoking_user());
}

TEST(ProgramFacts, PathFolderAndVersion) {
    EXPECT_EQ(platform::program_path(), platform::program_folder() + "/platform_unit_tests");
    EXPECT_EQ(platform::file_version(), "1.0.0.1");
}
