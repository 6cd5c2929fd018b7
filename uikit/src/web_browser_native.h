// The gtk host's side of the browser control: a WebKitGTK view laid over the
// control inside its top-level window. Every call runs on the UI thread.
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
    void* context;
};

// nullptr when the window has no gtk widget or WebKitGTK is not built in.
browser_native* native_browser_create(window& w, const browser_callbacks& callbacks);
void native_browser_destroy(browser_native* b);
void native_browser_navigate(browser_native* b, const std::string& url);
void native_browser_place(browser_native* b, rect r, bool visible);

}  // namespace uikit
