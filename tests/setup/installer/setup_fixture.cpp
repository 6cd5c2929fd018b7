/*
 * Supplies what the setup tests share: a per-test machine whose platform root, HOME and XDG
 * folders point into a fresh temporary folder, paths to the built skin folders, a PNG comparison
 * of a window's rendering, and a way to run work on the UI thread against a window found by class.
 */
#include "setup_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "uikit/app.h"
#include "uikit/image.h"

namespace {

// An unset variable gives fallback, but one set to an empty string stays empty.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}
}  // namespace

std::string installer_skins() {
    return env_or("VELTRA_BIN_DIR", ".") + "/../setup_skins/installer";
}
std::string uninstaller_skins() {
    return env_or("VELTRA_BIN_DIR", ".") + "/../setup_skins/uninstaller";
}

void setup_machine::SetUp() {
    ::setenv("VELTRA_PLATFORM_ROOT", (root.path + "/platform").c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
    ::mkdir(home().c_str(), 0755);
    ::mkdir(desktop().c_str(), 0755);
    ::unsetenv("SUDO_UID");
    ::unsetenv("PKEXEC_UID");
    ::unsetenv("VELTRA_SETTINGS");
}

void setup_machine::TearDown() {
    ::unsetenv("VELTRA_PLATFORM_ROOT");
}

// With VELTRA_UPDATE_RENDERINGS set, the picture is saved first, so the comparison that follows
// checks it against itself.
void compare_rendering(const uikit::window& w, const std::string& name) {
    const std::string path = env_or("VELTRA_SOURCE_DIR", ".") + "/tests/setup/renderings/" + name + ".png";
    auto picture = w.render();
    ASSERT_NE(picture, nullptr);
    if (std::getenv("VELTRA_UPDATE_RENDERINGS")) {
        ASSERT_TRUE(w.save_png(path));
    }
    auto reference = uikit::image::load_png(path);
    ASSERT_NE(reference, nullptr) << path;
    // Hinting may move a few edge pixels between machines; shapes and colours may not.
    EXPECT_LT(uikit::image_difference(*picture, *reference, 48), 0.01) << name;
}

void with_window(const std::string& class_name, const std::function<void(uikit::window&)>& work) {
    // A missing window records a non-fatal failure and the test goes on.
    uikit::invoke([&] {
        if (auto* w = uikit::find_window(class_name))
            work(*w);
        else
            ADD_FAILURE() << "no window " << class_name;
    });
}
