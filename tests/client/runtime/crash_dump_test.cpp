/*
 * Checks that a missing debug file returns false and keeps the settings' crash report address,
 * while an existing one replaces it with its first line, or with its whole text when no line feed
 * ends it.
 */
#include "runtime/crash_dump.h"

#include "../../platform/test_support.h"
#include "runtime/settings.h"

#include <gtest/gtest.h>

using namespace test_support;

TEST(DebugReportAddress, FirstLineReplacesTheAddress) {
    // A known built-in address shows whether a load replaced it.
    client_settings s = settings();
    s.crash_report_address = "https://built-in.example/r";
    set_settings(s);
    temp_folder folder;
    EXPECT_FALSE(load_debug_report_address_from(folder / "debug"));
    EXPECT_EQ(crash_report_address(), "https://built-in.example/r");

    write_text(folder / "debug", "https://debug.example/r\nignored\n");
    EXPECT_TRUE(load_debug_report_address_from(folder / "debug"));
    EXPECT_EQ(crash_report_address(), "https://debug.example/r");

    write_text(folder / "debug", "no line feed");
    EXPECT_TRUE(load_debug_report_address_from(folder / "debug"));
    EXPECT_EQ(crash_report_address(), "no line feed");
}
