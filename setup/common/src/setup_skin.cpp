/*
 * Holds the installer's skin and product archive, each read from the executable's payload unless
 * replaced by its setter. setup_skin loads the skin once under a mutex. product_archive prefers a
 * set archive; otherwise it reads and hash-checks the payload resource on each call.
 */
#include "setup/setup_skin.h"

#include "setup/debug_log.h"
#include "setup/payload.h"

#include <cerrno>
#include <mutex>

namespace {
std::mutex g_skin_mutex;
std::shared_ptr<uikit::skin_source> g_skin;
bool g_skin_loaded = false;
}  // namespace

std::shared_ptr<uikit::skin_source> setup_skin() {
    std::lock_guard guard(g_skin_mutex);
    if (!g_skin_loaded) {
        // Marked before trying, so a failed load is logged once and later calls return null
        // without retrying.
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

namespace {
std::mutex g_archive_mutex;
std::optional<std::string> g_archive;
}  // namespace

std::optional<std::string_view> product_archive(int* error) {
    {
        std::lock_guard guard(g_archive_mutex);
        if (g_archive) {
            if (error) *error = 0;
            // The view points into the stored string and stays valid only until
            // set_product_archive replaces it.
            return std::string_view(*g_archive);
        }
    }
    const auto* payload = setup::own_payload();
    if (!payload) {
        if (error) *error = ENOENT;
        return std::nullopt;
    }
    return payload->resource(g_ZipResType, kProductResourceId, error);
}

void set_product_archive(std::optional<std::string> bytes) {
    std::lock_guard guard(g_archive_mutex);
    g_archive = std::move(bytes);
}

void set_setup_skin(std::shared_ptr<uikit::skin_source> source) {
    std::lock_guard guard(g_skin_mutex);
    g_skin = std::move(source);
    // Marking it loaded keeps a later setup_skin from loading over the given source.
    g_skin_loaded = true;
}
