/*
 * Keeps JSON pages per non-empty key in a vector indexed by page number, and every call takes the
 * lock with a 10000 ms wait. Slot 0 holds a placeholder object, so real pages start at 1, and
 * page_count includes that slot. For example, storing only page 3 gives a count of 4.
 */
#include "api/orlo_filelist_cache.h"

namespace {

constexpr uint32_t kLockWaitMs = 10000;

Json::Value place_holder() {
    Json::Value value(Json::objectValue);
    value["used"] = "place_holder";
    return value;
}

}  // namespace

void orlo_filelist_cache::put_page(const std::string& key, uint32_t page, const Json::Value& value) {
    // Page 0 and pages above max_page are ignored, so the placeholder in slot 0 is never
    // overwritten.
    if (key.empty() || page == 0 || page > max_page) return;
    lock_scope hold(lock, kLockWaitMs);
    auto it = pages.find(key);
    if (it == pages.end()) {
        std::vector<Json::Value> list(static_cast<std::size_t>(page) + 1);
        list[0] = place_holder();
        list[page] = value;
        pages.emplace(key, std::move(list));
        return;
    }
    auto& list = it->second;
    // The list grows to page+1 slots, and skipped slots stay null. For example, after pages 1 and
    // 4 there are 5 slots, with 2 and 3 null.
    if (list.size() <= page) list.resize(static_cast<std::size_t>(page) + 1);
    list[page] = value;
}

Json::Value orlo_filelist_cache::get_page(const std::string& key, uint32_t page) {
    if (key.empty()) return {};
    lock_scope hold(lock, kLockWaitMs);
    auto it = pages.find(key);
    // A missing key or a page past the end gives a null value. So does a skipped slot, while page
    // 0 returns the placeholder.
    if (it == pages.end() || page >= it->second.size()) return {};
    return it->second[page];
}

uint32_t orlo_filelist_cache::page_count(const std::string& key) {
    if (key.empty()) return 0;
    lock_scope hold(lock, kLockWaitMs);
    auto it = pages.find(key);
    return it == pages.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

void orlo_filelist_cache::erase(const std::string& key) {
    if (key.empty()) return;
    lock_scope hold(lock, kLockWaitMs);
    pages.erase(key);
}

void orlo_filelist_cache::clear() {
    lock_scope hold(lock, kLockWaitMs);
    pages.clear();
}
