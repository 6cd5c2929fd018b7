#include "platform/power.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

TEST(Power, LogindWithoutSystemBusFailsWithAReason) {
    // Point the bus at nothing so that no test can ever power the machine off.
    scoped_env bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/veltra/system_bus_socket");
    auto backend = platform::make_logind_power_backend();
    auto off = backend->shutdown();
    EXPECT_FALSE(off.ok);
    EXPECT_FALSE(off.error.empty());
    EXPECT_FALSE(backend->hibernate().ok);
    std::string error;
    EXPECT_EQ(backend->keep_awake("test", error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(Power, RecordingBackendCountsCallsAndLiveInhibitors) {
    auto owned = std::make_unique<platform::recording_power_backend>();
    auto* fake = owned.get();
    platform::set_power_backend(std::move(owned));
    EXPECT_TRUE(platform::power().hibernate().ok);
    std::string error;
    {
        auto one = platform::power().keep_awake("a", error);
        auto two = platform::power().keep_awake("b", error);
        EXPECT_EQ(fake->active_inhibitors(), 2);
    }
    EXPECT_EQ(fake->active_inhibitors(), 0);
    EXPECT_TRUE(platform::power().shutdown().ok);
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"hibernate", "keep_awake", "keep_awake", "shutdown"}));

    // Dropping the test's backend goes back to the default one, here the file
    // recorder (never logind, which would power the machine off).
    temp_folder folder;
    scoped_env record("VELTRA_POWER_RECORD", folder / "power");
    platform::set_power_backend(nullptr);
    EXPECT_TRUE(platform::power().shutdown().ok);
    EXPECT_EQ(read_file(folder / "power"), "shutdown\n");
    platform::set_power_backend(nullptr);
}
