// Build step: attach_payload <program> <type> <id> <folder>
// packs the folder into a zip archive and stores it as the program's resource.
#include "setup/zip_utils.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Exit status is 2 for a wrong argument count, 1 when packing or storing fails and 0 on success.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <program> <type> <id> <folder>\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string folder = std::string(argv[4]) + "/";
    const std::string archive = program + ".skin.zip";
    // With program "out/app" the archive is "out/app.skin.zip", split into dir "out/" and name
    // "app.skin.zip"; without any slash rfind gives npos, npos + 1 wraps to 0, so dir is empty and
    // name is the whole archive path.
    const std::string dir = archive.substr(0, archive.rfind('/') + 1);
    const std::string name = archive.substr(archive.rfind('/') + 1);
    ::unlink(archive.c_str());
    if (int r = ZipUtils::CompressDirToZip(folder, name, dir)) {
        std::fprintf(stderr, "packing %s failed: %d\n", folder.c_str(), r);
        return 1;
    }
    const bool ok =
        ZipUtils::UpdateResFile(archive, program, argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    // errno is saved before the unlink below, which can change it, so the message reports why
    // storing failed.
    const int error = errno;
    ::unlink(archive.c_str());
    if (!ok) {
        std::fprintf(stderr, "storing into %s failed: %s\n", program.c_str(), std::strerror(error));
        return 1;
    }
    return 0;
}
