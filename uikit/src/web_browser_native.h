// The gtk host's side of the browser control: a WebKitGTK view laid over the
// control inside its top-level window. Every call runs on the UI thread.
//
// The web engine is large: its libraries take tens of MiB and a good part of
// a start when they are loaded. The view therefore lives in a module of its
// own, libveltra_browser_host.so beside the program, which the kit loads when
// the first view is made; a run that never opens a browser never loads it.
#pragma once

#include <string>

#include "uikit/types.h"

namespace uikit {

class window;
struct browser_native;

struct browser_callbacks {
    void (*before_navigate)(void* context, const std::string& url);
    void (*complete)(void* context, const std::string& url);
    void (*error)(void* context, const std::string& url, const std::string& reason);
    bool (*key)(void* context, unsigned key, unsigned modifiers);
    // Asked before every navigation of the view, a redirect's target and a
    // frame's included; false refuses it (the control has told its handler).
    bool (*allow)(void* context, const std::string& url);
    void* context;
};

// What the module offers, through its one exported entry.
struct browser_host_calls {
    int version;
    // A view inside the GtkWindow toplevel; pages whose certificate chains to
    // ca_file (when not empty) are trusted besides the system's.
    browser_native* (*create)(void* toplevel, const std::string& ca_file, const browser_callbacks& callbacks);
    void (*destroy)(browser_native* b);
    void (*navigate)(browser_native* b, const std::string& url);
    void (*place)(browser_native* b, rect r, bool visible);
};

inline constexpr int browser_host_version = 2;
inline constexpr const char* browser_host_module = "libveltra_browser_host.so";
inline constexpr const char* browser_host_entry = "veltra_browser_host_calls";
using browser_host_entry_fn = const browser_host_calls* (*)();

// nullptr when the window has no gtk widget or the module cannot be loaded.
browser_native* native_browser_create(window& w, const browser_callbacks& callbacks);
void native_browser_destroy(browser_native* b);
void native_browser_navigate(browser_native* b, const std::string& url);
void native_browser_place(browser_native* b, rect r, bool visible);

}  // namespace uikit
