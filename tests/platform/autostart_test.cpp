/*
 * Tests the autostart helpers against a temporary XDG config folder: quoting a program path for a
 * desktop file's Exec line, then writing, checking and removing one entry.
 */
#include "platform/autostart.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

TEST(DesktopExecQuote, QuotesAndEscapes) {
    // Each pair holds a path and its expected quoted form; an empty expectation means the path is
    // refused, as here for a relative path, a line break or an empty path.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/Veltra_Cloud/Veltra_Cloud", R"("/opt/Veltra_Cloud/Veltra_Cloud")"},
        {"/opt/My Apps/Veltra_Cloud", R"("/opt/My Apps/Veltra_Cloud")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/$HOME`x`", R"("/opt/\\$HOME\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%", R"("/opt/100%%")"},
        {"relative/path", ""},
        {"/opt/line\nbreak", ""},
        {"", ""},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(platform::desktop_exec_quote(path), quoted) << path;
}

TEST(Autostart, WriteAndRemoveEntry) {
    temp_folder home;
    scoped_env config("XDG_CONFIG_HOME", home.path);
    // Both variables are unset so only XDG_CONFIG_HOME decides the entry's folder, as the next
    // check expects.
    scoped_env sudo("SUDO_UID", std::nullopt);
    scoped_env pkexec("PKEXEC_UID", std::nullopt);
    const std::string file = home.path + "/autostart/Orlo.desktop";
    EXPECT_EQ(platform::autostart_entry_path("Orlo"), file);
    EXPECT_FALSE(platform::autostart_entry_exists("Orlo"));

    ASSERT_TRUE(platform::write_autostart_entry("Orlo", "/opt/Veltra Cloud/Veltra_Cloud"));
    EXPECT_TRUE(platform::autostart_entry_exists("Orlo"));
    std::string text = read_file(file);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Veltra Cloud/Veltra_Cloud\"\n"), std::string::npos) << text;

    // A bare program name is refused, and removing an entry that is already gone still reports
    // success.
    EXPECT_FALSE(platform::write_autostart_entry("Orlo", "Veltra_Cloud"));
    EXPECT_TRUE(platform::remove_autostart_entry("Orlo"));
    EXPECT_FALSE(platform::autostart_entry_exists("Orlo"));
    EXPECT_TRUE(platform::remove_autostart_entry("Orlo"));
}
