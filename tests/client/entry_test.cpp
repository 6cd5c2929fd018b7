// The entry's single-instance check: the first call wins the lock for the
// process; any later start (here: a second call) finds the client running.
#include "application.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(entry, the_first_start_holds_the_instance_and_a_later_one_finds_it_running) {
    char pattern[] = "/tmp/veltra_entry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    EXPECT_FALSE(acquire_single_instance()) << "no other client: this one runs";
    EXPECT_TRUE(acquire_single_instance()) << "the instance is taken now";
    EXPECT_TRUE(
        std::filesystem::exists(std::string(pattern) + "/{37C2DF2D-1C97-4E87-AD68-11D868B8995E}.lock"));
    std::filesystem::remove_all(pattern);
}

// The desktop libraries' warnings and criticals land in the client's log file
// beside the client's own lines; their debug chatter does not.
TEST(entry, the_log_file_holds_the_libraries_warnings_and_criticals) {
    char pattern[] = "/tmp/veltra_log_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    start_logging(pattern);
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_event: assertion '%s' failed",
          "WIDGET_REALIZED_FOR_EVENT");
    g_log("GLib-GObject", G_LOG_LEVEL_WARNING, "a test warning");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "a debug line");
    std::stringstream text;
    text << std::ifstream(std::string(pattern) + "/Log/Veltra_Cloud.log").rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("entry: Veltra_Cloud "), std::string::npos) << log;
    EXPECT_NE(
        log.find("error: Gtk-CRITICAL **: gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT' failed"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: GLib-GObject-WARNING **: a test warning"), std::string::npos) << log;
    EXPECT_EQ(log.find("a debug line"), std::string::npos) << log;
    std::filesystem::remove_all(pattern);
}

// The log lies in the client's own folder below the data folder: a link
// planted in place of its file or of its folder is not written through.
TEST(entry, the_log_is_not_written_through_a_link_planted_in_its_place) {
    char pattern[] = "/tmp/veltra_log_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string victim = root + "/victim";
    std::filesystem::create_directories(root + "/file_linked/Log");
    std::filesystem::create_symlink(victim, root + "/file_linked/Log/Veltra_Cloud.log");
    std::filesystem::create_directories(root + "/folder_linked");
    std::filesystem::create_directory_symlink(root, root + "/folder_linked/Log");
    for (const char* data : {"/file_linked", "/folder_linked"}) {
        std::ofstream(victim) << "the user's";
        start_logging(root + data);
        g_log("GLib-GObject", G_LOG_LEVEL_WARNING, "a test warning");
        std::stringstream text;
        text << std::ifstream(victim).rdbuf();
        EXPECT_EQ(text.str(), "the user's") << data;
        EXPECT_FALSE(std::filesystem::exists(root + "/Veltra_Cloud.log")) << data;
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
