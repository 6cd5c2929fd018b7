// Cached listing pages, keyed by folder id, type name, "favorite", "history"
// or "recycle". Element n of a key's list holds page n; element 0 is a
// placeholder, a page never stored is null. Nothing is ever kept under the
// empty key. Values are copied in and out under the lock.
#pragma once

#include "runtime/fast_lock.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class orlo_filelist_cache {
public:
    // The highest page stored. The page number comes from a routed message and
    // sizes the key's list, so a wild one is refused rather than allocated.
    static constexpr uint32_t max_page = 100000;

    virtual ~orlo_filelist_cache() = default;

    // Nothing for the empty key, for page 0 (the placeholder's slot) or beyond max_page.
    void put_page(const std::string& key, uint32_t page, const Json::Value& value);
    // A copy of the page, or null.
    Json::Value get_page(const std::string& key, uint32_t page);
    // Highest stored page + 1; 0 for an unknown or empty key.
    uint32_t page_count(const std::string& key);
    void erase(const std::string& key);
    void clear();

private:
    std::map<std::string, std::vector<Json::Value>> pages;
    CFastLock lock;
};
