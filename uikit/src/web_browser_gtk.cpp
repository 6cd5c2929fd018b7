// Loads the browser host module on the first view and hands the calls to it.
#include "web_browser_native.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
#include "uikit/skin_source.h"
#include "uikit/web_browser.h"
#include "uikit/window.h"

namespace uikit {

namespace {

// The module beside the program; in the build tree, the one the build made
// (test programs live in a folder of their own).
const browser_host_calls* host_calls() {
    static const browser_host_calls* const calls = []() -> const browser_host_calls* {
        std::vector<std::string> places{program_folder() + browser_host_module};
#ifdef VELTRA_BROWSER_HOST_BUILD_DIR
        places.push_back(std::string(VELTRA_BROWSER_HOST_BUILD_DIR) + "/" + browser_host_module);
#endif
        std::string why;
        for (const auto& path : places) {
            // Never unloaded: GTK and WebKit keep types and threads of it registered.
            void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                if (const char* e = ::dlerror()) why = e;
                continue;
            }
            auto entry = reinterpret_cast<browser_host_entry_fn>(::dlsym(module, browser_host_entry));
            const browser_host_calls* found = entry ? entry() : nullptr;
            if (found && found->version == browser_host_version) return found;
            why = path + ": not a browser host of this build";
        }
        std::fprintf(stderr, "uikit: no browser view, the browser host cannot be loaded (%s)\n", why.c_str());
        return nullptr;
    }();
    return calls;
}

}  // namespace

browser_native* native_browser_create(window& w, const browser_callbacks& callbacks) {
    if (!w.native() || !w.native()->handle()) return nullptr;
    const browser_host_calls* calls = host_calls();
    return calls ? calls->create(w.native()->handle(), web_browser::ca_file(), callbacks) : nullptr;
}

// A view exists only when the module was loaded.
void native_browser_destroy(browser_native* b) {
    if (b) host_calls()->destroy(b);
}

void native_browser_navigate(browser_native* b, const std::string& url) {
    if (b) host_calls()->navigate(b, url);
}

void native_browser_place(browser_native* b, rect r, bool visible) {
    if (b) host_calls()->place(b, r, visible);
}

}  // namespace uikit
