// Desktop features that need the gtk host's own objects.
#pragma once

#include <string>
#include <vector>

#include "uikit/types.h"

typedef struct _GtkWidget GtkWidget;

namespace uikit {

class window;

// Hands the local paths among the URIs to the window as message_kind::drop_files;
// false when it takes no drops or nothing local was dropped.
bool deliver_drop(window& w, const std::vector<std::string>& uris, point where);

// XDND text/uri-list on the window's widget.
void gtk_accept_drops(GtkWidget* widget, window& w, bool on);

}  // namespace uikit
