/*
 * Exercises the per-key cache of listing pages: put_page stores a JSON page under a string key and
 * a page number, page_count reports how many slots the key holds, get_page reads a slot back, and
 * erase and clear drop one key or all of them. Slot 0 always holds a placeholder object, and slots
 * never filled read as null. The empty key is refused, as is any page outside 1 to max_page.
 * Storing a lower page never shrinks a key's length.
 */
#include "api/orlo_filelist_cache.h"

#include "runtime/json_helpers.h"

#include <gtest/gtest.h>

TEST(OrloFilelistCache, PagesAreNumberedFromOneWithGapsNull) {
    orlo_filelist_cache cache;
    const Json::Value page = json_parse(R"({"code":"10200","msg":"ok","data":{"n":3}})");
    cache.put_page("folder", 3, page);
    // Storing page 3 under a new key gives a length of 4: slots 0 to 3, with 0 set to the
    // placeholder and 1 and 2 left null.
    EXPECT_EQ(cache.page_count("folder"), 4u);
    EXPECT_EQ(cache.get_page("folder", 0), json_parse(R"({"used":"place_holder"})"));
    EXPECT_TRUE(cache.get_page("folder", 1).isNull());
    EXPECT_TRUE(cache.get_page("folder", 2).isNull());
    EXPECT_EQ(cache.get_page("folder", 3), page);
    EXPECT_TRUE(cache.get_page("folder", 4).isNull());

    cache.put_page("folder", 1, page);  // a lower page keeps the length
    EXPECT_EQ(cache.page_count("folder"), 4u);
    cache.put_page("folder", 5, page);
    EXPECT_EQ(cache.page_count("folder"), 6u);

    cache.erase("folder");
    EXPECT_EQ(cache.page_count("folder"), 0u);
    EXPECT_TRUE(cache.get_page("folder", 3).isNull());
}

TEST(OrloFilelistCache, EmptyKeyStoresNothingAndClearEmptiesAll) {
    orlo_filelist_cache cache;
    cache.put_page("", 1, json_parse(R"({"code":"10200"})"));
    EXPECT_EQ(cache.page_count(""), 0u);
    EXPECT_TRUE(cache.get_page("", 1).isNull());
    cache.erase("");

    cache.put_page("image", 1, json_parse(R"({"a":1})"));
    cache.put_page("favorite", 2, json_parse(R"({"b":2})"));
    cache.clear();
    EXPECT_EQ(cache.page_count("image"), 0u);
    EXPECT_EQ(cache.page_count("favorite"), 0u);
}

// The page number comes from a routed message: a wild one allocates nothing,
// and page 0 never overwrites the placeholder.
TEST(OrloFilelistCache, RefusesPagesOutsideOneToTheLimit) {
    orlo_filelist_cache cache;
    const Json::Value page = json_parse(R"({"code":"10200"})");
    // The values are 0, one past max_page, and two near the top of the 32-bit range. None may
    // create the key, so page_count stays 0 after each one.
    for (uint32_t wild : {0u, orlo_filelist_cache::max_page + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(wild);
        cache.put_page("fresh", wild, page);
        EXPECT_EQ(cache.page_count("fresh"), 0u);
    }
    cache.put_page("known", 2, page);
    // Refused pages on a key that already exists change nothing: after page 2 the length is 3, and
    // it stays 3.
    cache.put_page("known", 0xFFFFFFFFu, page);
    cache.put_page("known", 0, page);
    EXPECT_EQ(cache.page_count("known"), 3u);
    EXPECT_EQ(cache.get_page("known", 0), json_parse(R"({"used":"place_holder"})"));

    cache.put_page("edge", orlo_filelist_cache::max_page, page);
    // max_page itself is accepted, so the length reaches max_page + 1, the largest any key can
    // get.
    EXPECT_EQ(cache.page_count("edge"), orlo_filelist_cache::max_page + 1);
    EXPECT_EQ(cache.get_page("edge", orlo_filelist_cache::max_page), page);
}
