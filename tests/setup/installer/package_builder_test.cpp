// The package builder's way out of each failure, as a user running it meets
// it: the exit status, the line on standard output and the line that says why;
// and scripts/package.sh refusing to build a package that could sign in nowhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/process.h"
#include "setup_test_support.h"

using namespace setup_test;

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs a command line of the test's own making, its output kept apart.
run_result run(const std::string& folder, const std::string& command) {
    run_result r;
    r.status = platform::run_process("/bin/sh", {"-c", command + " >out.txt 2>err.txt"},
                                     {.working_folder = folder, .quiet = true, .stdout_fd = -1})
                   .value_or(-1);
    r.out = read_file(folder + "/out.txt");
    r.err = read_file(folder + "/err.txt");
    return r;
}

// A copy of the builder in a folder of its own, with that Setup.ini (none when empty).
std::string builder_in(const temp_dir& dir, const std::string& ini) {
    const std::string builder = dir.path + "/VeltraSetup";
    write_file(builder, read_file(env_or("VELTRA_BIN_DIR", ".") + "/VeltraSetup"), 0755);
    if (!ini.empty()) write_file(dir.path + "/Setup.ini", ini);
    return builder;
}

}  // namespace

TEST(package_builder, each_failure_ends_with_status_0_the_failure_line_and_its_reason) {
    struct failing {
        const char* what;
        std::string ini;
        std::string reason;
    };
    const std::vector<failing> cases = {
        {"no Setup.ini", "", "Setup.ini should set product name."},
        {"no product name", "[SETUP]\nProductFileDir=product\n", "Setup.ini should set product name."},
        {"no product folder", "[SETUP]\nproductname=Veltra_Cloud\nSetUpResDir=skin\n",
         "Setup.ini should set InstallDir."},
        {"output blocked", "[SETUP]\nproductname=Veltra_Cloud\nProductFileDir=product\n", "CopyFile["},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        builder_in(dir, c.ini);
        if (std::string(c.what) == "output blocked") ::mkdir((dir.path + "/Veltra_Cloudsetup").c_str(), 0755);
        const auto r = run(dir.path, "./VeltraSetup build");
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.status;
        EXPECT_EQ(r.out, "完成: 安装包制作失败\n") << c.what;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("make setup file failed!"), std::string::npos) << c.what;
    }
}

TEST(package_builder, missing_folders_give_empty_archives_and_a_working_build) {
    temp_dir dir;
    builder_in(dir, "[SETUP]\nproductname=Veltra_Cloud\nProductFileDir=no_product\nSetUpResDir=no_skin\n");
    const auto r = run(dir.path, "./VeltraSetup build");
    EXPECT_EQ(r.status, 1) << r.status << r.err;
    EXPECT_EQ(r.out, "完成: 安装包制作成功\n");
    EXPECT_TRUE(exists(dir.path + "/Veltra_Cloudsetup"));
    EXPECT_TRUE(exists(dir.path + "/File.zip"));
    EXPECT_TRUE(exists(dir.path + "/Skins.zip"));
}

TEST(package_script, refuses_to_build_without_settings_and_says_what_to_pass) {
    temp_dir dir;
    const std::string script = env_or("VELTRA_SOURCE_DIR", ".") + "/scripts/package.sh";
    const std::string build = env_or("VELTRA_BIN_DIR", ".") + "/..";
    auto r =
        run(dir.path, "bash " + script + " --no-build --build-dir " + build + " --out " + dir.path + "/pkg");
    EXPECT_EQ(r.status, 2) << r.status;
    EXPECT_NE(r.err.find("pass --settings FILE"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.path + "/pkg"));
    r = run(dir.path, "bash " + script + " --no-build --build-dir " + build + " --out " + dir.path +
                          "/pkg --settings " + dir.path + "/none.json");
    EXPECT_EQ(r.status, 2) << r.status;
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
}
