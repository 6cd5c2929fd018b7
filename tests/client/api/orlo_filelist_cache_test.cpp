#include "api/orlo_filelist_cache.h"

#include "runtime/json_helpers.h"

#include <gtest/gtest.h>

TEST(OrloFilelistCache, PagesAreNumberedFromOneWithGapsNull) {
    orlo_filelist_cache cache;
    const Json::Value page = json_parse(R"({"code":"10200","msg":"ok","data":{"n":3}})");
    cache.put_page("folder", 3, page);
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
