// Handlers whose areas are still to come: each keeps its place in the
// dispatch tables and does nothing visible until its area's file replaces it.
// A helper taking over an area deletes its block here.
#include "main/main_window.h"

#include "uikit/container.h"

namespace {

void select_page(uikit::window& w, const char* tab_name, int page) {
    if (auto* tab = w.find<uikit::tab_layout>(tab_name, 0)) tab->select(page);
}

}  // namespace

// --- transfer lists
void main_window::show_download_tab(uikit::control*) {
    select_page(*this, "transListTab", 0);
}
void main_window::show_upload_tab(uikit::control*) {
    select_page(*this, "transListTab", 1);
}
void main_window::show_offline_download_tab(uikit::control*) {
    select_page(*this, "transListTab", 2);
}
