/*
 * Provides two skin_source kinds behind factory functions: one reads files below a folder, and one
 * serves the entries of a zip archive held in memory. Both pass each requested name through
 * normalise_skin_name, which turns backslashes into slashes and rejects absolute names and any
 * ".." part. Both fall back to a case-insensitive match when the exact name is missing. The folder
 * source walks the directory tree on each request, while the zip source unpacks every entry into a
 * map when it is opened and keeps no archive afterwards. key() gives each source a string
 * identity: "dir:" plus the root, or "zip:" plus a per-process counter.
 */
#include "uikit/skin_source.h"

#include "platform/mem_zip.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace uikit {

std::string normalise_skin_name(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (out.rfind("./", 0) == 0) out.erase(0, 2);
    if (out.empty() || out.front() == '/') return {};
    std::size_t start = 0;
    // Each slash-separated part is checked, and a part that is exactly ".." rejects the whole
    // name; "img/../x" gives "", while "a..b/x" passes.
    while (start <= out.size()) {
        auto slash = out.find('/', start);
        auto part = std::string_view(out).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return {};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// Returns the directory of the running executable, with its trailing slash, read from
// /proc/self/exe; "./" when the link cannot be read.
std::string program_folder() {
    char buf[4096];
    auto n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

namespace {

class folder_source final : public skin_source {
public:
    explicit folder_source(std::string root) : root_(std::move(root)) {
        // The trailing slash lets root_ + rel form a path; an empty root stays empty, so names
        // resolve against the working directory.
        if (!root_.empty() && root_.back() != '/') root_ += '/';
    }
    std::optional<std::string> read(std::string_view name) const override {
        auto rel = normalise_skin_name(name);
        if (rel.empty()) return std::nullopt;
        // Binary mode returns the file's bytes unchanged.
        std::ifstream in(root_ + rel, std::ios::binary);
        if (!in) {
            // Skins written for case-blind file systems name "res\\x.png" for
            // "RES/x.png" now and then; look again ignoring case.
            const std::string found = find_ignoring_case(rel);
            if (found.empty()) return std::nullopt;
            in.open(found, std::ios::binary);
            if (!in) return std::nullopt;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        return std::move(ss).str();
    }
    std::string key() const override { return "dir:" + root_; }

private:
    // The file whose path below the root equals rel but for case; "" when none.
    std::string find_ignoring_case(const std::string& rel) const {
        std::error_code ec;
        std::filesystem::path at = root_;
        std::size_t start = 0;
        // Resolves one path part per round: it scans the current directory for an entry whose name
        // matches the part byte by byte under std::tolower, then steps into it; "res/x.png" under
        // a root holding "RES/X.PNG" goes root, then RES, then X.PNG.
        while (start < rel.size()) {
            auto slash = rel.find('/', start);
            const std::string part =
                rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            start = slash == std::string::npos ? rel.size() : slash + 1;
            std::filesystem::path next;
            // The error_code overload does not throw: a missing or unreadable directory yields no
            // entries, so next stays empty and the lookup returns "".
            for (const auto& entry : std::filesystem::directory_iterator(at, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.size() == part.size() &&
                    std::equal(name.begin(), name.end(), part.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    })) {
                    // When several entries differ only in case, the first one the directory
                    // listing yields wins.
                    next = entry.path();
                    break;
                }
            }
            if (next.empty()) return {};
            at = next;
        }
        return at.string();
    }

    std::string root_;
};

// No layout or image of a skin comes near this; a larger entry is a damaged archive.
constexpr std::uint64_t kSkinEntryLimit = 64ull << 20;

class zip_source final : public skin_source {
public:
    // The constructor is private, so the only way to get a zip_source is through open, and a
    // source whose archive failed to unpack is never handed out; nullptr on failure.
    static std::shared_ptr<zip_source> open(std::string bytes) {
        auto src = std::shared_ptr<zip_source>(new zip_source(std::move(bytes)));
        return src->load() ? src : nullptr;
    }
    std::optional<std::string> read(std::string_view name) const override {
        auto rel = normalise_skin_name(name);
        if (rel.empty()) return std::nullopt;
        auto it = files_.find(rel);
        // The linear scan runs only on a miss; if several keys differ from rel only in case, the
        // first in std::map order is returned.
        if (it == files_.end()) {
            // Archives made on Windows differ in case now and then; look again ignoring it.
            for (auto& [k, v] : files_)
                if (k.size() == rel.size() && std::equal(k.begin(), k.end(), rel.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    }))
                    return v;
            return std::nullopt;
        }
        return it->second;
    }
    std::string key() const override { return key_; }

private:
    explicit zip_source(std::string bytes) : bytes_(std::move(bytes)) {
        // The atomic counter gives each archive a distinct key ("zip:1", "zip:2", and so on) for
        // the life of the process, even when two archives hold the same bytes.
        static std::atomic<int> counter{0};
        key_ = "zip:" + std::to_string(++counter);
    }
    bool load() {
        auto zip = platform::mem_zip_reader::open(bytes_.data(), bytes_.size());
        if (!zip) return false;
        // The archive is small (a skin); unpack it once so reads need no lock.
        bool ok = true;
        // Entries are visited with first() and then next(); any nonzero status from the reader
        // stops the loop and fails the whole load.
        for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
            platform::mem_zip_entry info;
            if ((i == 0 ? zip->first() : zip->next()) != 0 || zip->current(info) != 0) {
                ok = false;
                break;
            }
            std::string entry = normalise_skin_name(info.name);
            // Names that normalise_skin_name rejects and directory entries are skipped; a
            // directory entry keeps its trailing slash through normalisation, e.g. "dir/".
            if (entry.empty() || entry.back() == '/') continue;
            // read_current is given kSkinEntryLimit as its bound; an empty result fails the whole
            // load.
            auto data = zip->read_current(kSkinEntryLimit);
            if (!data) {
                ok = false;
                break;
            }
            // If two entries normalise to the same name, the later one overwrites the earlier.
            files_[entry] = std::move(*data);
        }
        // The reader was opened on bytes_, so it is released before that buffer is cleared; after
        // this, only files_ holds any data.
        zip.reset();
        bytes_.clear();
        return ok;
    }

    std::string bytes_;
    std::string key_;
    std::map<std::string, std::string> files_;
};

}  // namespace

std::shared_ptr<skin_source> folder_skin_source(std::string root) {
    return std::make_shared<folder_source>(std::move(root));
}

// Returns nullptr when the archive cannot be opened or fully unpacked.
std::shared_ptr<skin_source> zip_skin_source(std::string zip_bytes) {
    return zip_source::open(std::move(zip_bytes));
}

}  // namespace uikit
