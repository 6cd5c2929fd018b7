/*
 * Builds an installer package from the running program. It reads the SETUP section of Setup.ini
 * beside the program, copies the program to "<product>setup" in the same folder, then zips the
 * skin folder and the product folder into that folder and stores each archive as a resource of the
 * copy. The steps run in that order, and the first failure ends the build through finish, which
 * prints the one result line.
 */
#include "package_builder.h"

#include "platform/folders.h"
#include "setup/setup_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values; only
// single bytes are lowered, so multibyte text passes through.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(std::string text) {
    Trim(text);
    return text;
}

// The one box the builder ends with; there is no window of its own, so it is a
// line on standard output.
int finish(bool ok) {
    if (ok) {
        DbgPrintW("make setup file success!\n");
        std::printf("完成: 安装包制作成功\n");
    } else {
        DbgPrintW("make setup file failed!\n");
        std::printf("完成: 安装包制作失败\n");
    }
    std::fflush(stdout);
    // main returns this value directly, so the builder's exit status is 1 on success and 0 on
    // failure.
    return ok ? 1 : 0;
}

bool copy_file(const std::string& from, const std::string& to) {
    auto bytes = ReadWholeFile(from, nullptr);
    if (!bytes) return false;
    ::unlink(to.c_str());
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        // A write interrupted by a signal is retried; a short write advances done and the loop
        // writes the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is restored after close so the caller's log line reports the write error, not
            // a close error.
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

// Caps the value at 259 characters, resolves a relative value against the program folder and ends
// it with a slash: "res" under "/opt/b" becomes "/opt/b/res/". An empty value stays empty so the
// caller can tell the key was unset.
std::string folder_value(std::string value, const std::string& program_folder) {
    if (value.size() > 259) value.resize(259);
    if (!value.empty() && value[0] != '/') value = program_folder + "/" + value;
    if (!value.empty() && value.back() != '/') value += '/';
    return value;
}

}  // namespace

// Lines before any section header are skipped, as are blank lines and lines starting with ';' or
// '#'; a line without '=' inside the section is ignored.
std::map<std::string, std::string> ReadIniSection(const std::string& text, const std::string& section) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    const std::string wanted = lower(section);
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto end = line.find(']');
            // A header without ']' leaves the section, so its keys are not read; "[ setup ]"
            // matches "SETUP" after trimming and lowering.
            inside = end != std::string::npos && lower(trimmed(line.substr(1, end - 1))) == wanted;
            continue;
        }
        if (!inside) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trimmed(line.substr(0, eq)));
        std::string value = trimmed(line.substr(eq + 1));
        // Only a matching pair is removed: "\"a b\"" becomes "a b", while "\"a b'" is kept as
        // written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        values.emplace(key, value);  // the first one counts
    }
    return values;
}

int RunPackageBuilder() {
    const std::string self = platform::program_path();
    // This early exit returns 0 without the result line that finish prints.
    if (self.empty() || self.size() > 260) return 0;
    const std::string program_folder = self.substr(0, self.rfind('/'));
    const std::string output_folder = program_folder + "/";
    const std::string ini_path = program_folder + "/Setup.ini";

    std::string ini_text;
    // The result is not checked; a missing Setup.ini leaves the text empty, so the product check
    // below fails with its message.
    ReadFileToString(ini_path, ini_text);
    auto ini = ReadIniSection(ini_text, "SETUP");
    // operator[] yields an empty string for a missing key.
    std::string product = ini["productname"];
    if (product.size() > 259) product.resize(259);
    // The product name becomes part of the output file name, so a slash in it is refused.
    if (product.empty() || product.find('/') != std::string::npos) {
        DbgPrintA("Setup.ini should set product name.\n");
        return finish(false);
    }
    const std::string product_dir = folder_value(ini["productfiledir"], program_folder);
    if (product_dir.empty()) {
        DbgPrintA("Setup.ini should set InstallDir.\n");
        return finish(false);
    }
    std::string skin_dir = folder_value(ini["setupresdir"], program_folder);
    // Without setupresdir the skins come from a Skins folder beside the program.
    if (skin_dir.empty()) skin_dir = output_folder + "Skins/";

    // Product "Demo" gives "<program folder>/Demosetup".
    const std::string output = output_folder + product + "setup";
    // The copy must exist first: both archives below are stored into it, not into the running
    // program.
    if (!copy_file(self, output)) {
        DbgPrintW("CopyFile[%s] to [%s] failed ,errorcode=%d.\n", self.c_str(), output.c_str(), errno);
        return finish(false);
    }
    if (int r = ZipUtils::CompressDirToZip(skin_dir, "Skins.zip", output_folder)) {
        DbgPrintW("ZipUtils::CompressDirToZip for res[%s] failed with errorcode[%d]. \n", skin_dir.c_str(),
                  r);
        return finish(false);
    }
    // errno is logged because the returned bool carries no reason.
    if (!ZipUtils::UpdateResFile(output_folder + "Skins.zip", output, g_ZipResType, kSkinResourceId)) {
        DbgPrintW("ZipUtils::UpdateResFile for wsSetupFile[%s:%d] failed with errorcode[%d]. \n",
                  output.c_str(), kSkinResourceId, errno);
        return finish(false);
    }
    if (int r = ZipUtils::CompressDirToZip(product_dir, "File.zip", output_folder)) {
        DbgPrintW("ZipUtils::CompressDirToZip for dir[%s] failed with errorcode[%d]. \n", product_dir.c_str(),
                  r);
        return finish(false);
    }
    if (!ZipUtils::UpdateResFile(output_folder + "File.zip", output, g_ZipResType, kProductResourceId)) {
        DbgPrintW("ZipUtils::UpdateResFile for wsSetupFile[%s:%d] failed with errorcode[%d]. \n",
                  output.c_str(), kProductResourceId, errno);
        return finish(false);
    }
    return finish(true);
}
