/*
 * Hands clipboard text to and from the current host inside invoke; with the kit not running,
 * setting does nothing and reading returns empty.
 */
#include "uikit/clipboard.h"

#include "host.h"

namespace uikit {

void set_clipboard_text(const std::string& text) {
    if (!kit_running()) return;
    invoke([&] {
        if (auto* h = current_host()) h->set_clipboard_text(text);
    });
}

std::string clipboard_text() {
    std::string out;
    if (!kit_running()) return out;
    invoke([&] {
        if (auto* h = current_host()) out = h->clipboard_text();
    });
    return out;
}

}  // namespace uikit
