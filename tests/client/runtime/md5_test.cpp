#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

TEST(Md5String, KnownDigestsAndEmptyInput) {
    EXPECT_EQ(md5_string("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_string(""), "");
}

TEST(Md5Path, WholeFileInMemoryAndEmptyFile) {
    char name[] = "/tmp/veltra_md5_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(md5_file_path(name), md5_of_nothing);
    EXPECT_EQ(md5_file_path_in_memory(name), md5_of_nothing);
    std::ofstream(name, std::ios::binary) << "abc";
    EXPECT_EQ(md5_file_path(name), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_file_path_in_memory(name), "900150983cd24fb0d6963f7d28e17f72");
    std::remove(name);
    EXPECT_EQ(md5_file_path(name), "");
    EXPECT_EQ(md5_file_path_in_memory(name), "");
}
