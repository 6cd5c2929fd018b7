#include "setup/setup_skin.h"

#include "setup/debug_log.h"
#include "setup/payload.h"

#include <mutex>

namespace {
std::mutex g_skin_mutex;
std::shared_ptr<uikit::skin_source> g_skin;
bool g_skin_loaded = false;
}  // namespace

std::shared_ptr<uikit::skin_source> setup_skin() {
    std::lock_guard guard(g_skin_mutex);
    if (!g_skin_loaded) {
        g_skin_loaded = true;
        int error = 0;
        const auto* payload = setup::own_payload();
        auto bytes = payload ? payload->resource(g_ZipResType, kSkinResourceId, &error) : std::nullopt;
        if (bytes)
            g_skin = uikit::zip_skin_source(std::string(*bytes));
        else
            DbgPrintW("skin archive %s %u not usable, error %d\n", g_ZipResType, kSkinResourceId, error);
    }
    return g_skin;
}

void set_setup_skin(std::shared_ptr<uikit::skin_source> source) {
    std::lock_guard guard(g_skin_mutex);
    g_skin = std::move(source);
    g_skin_loaded = true;
}
