// One headless kit for the binary (headless_kit_env.cpp), and a temporary
// machine per test: the registry store, HOME and the XDG folders point into a
// fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "setup_test_support.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/window.h"

class setup_machine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string home() const { return root.path + "/home"; }
    std::string data_home() const { return home() + "/.local/share"; }
    std::string desktop() const { return home() + "/Desktop"; }
    std::string menu_folder() const { return data_home() + "/applications/Orlo云盘"; }

    setup_test::temp_dir root;
    uikit::automation::driver drive;
};

std::string installer_skins();    // the built installer skin folder
std::string uninstaller_skins();  // the built uninstaller skin folder
// Writes the picture under tests/setup/renderings (VELTRA_UPDATE_RENDERINGS=1)
// or compares the window with it.
void compare_rendering(const uikit::window& w, const std::string& name);

// Drives windows from a thread of its own while the test thread runs a modal
// loop; joined when it goes out of scope.
struct side_thread {
    explicit side_thread(std::function<void()> work)
        : thread([this, work = std::move(work)] {
              work();
              done = true;
              uikit::post([] {});  // wakes a UI loop that waits for this
          }) {}
    ~side_thread() { thread.join(); }
    std::atomic<bool> done{false};
    std::thread thread;
};
// Runs on the UI thread, with the window of that class.
void with_window(const std::string& class_name, const std::function<void(uikit::window&)>& work);
