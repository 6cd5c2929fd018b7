#include <gtest/gtest.h>
TEST(gtk_host, pending) { GTEST_SKIP(); }
