// A download's folder, reached from the download folder the user chose without
// following a link on the way: a folder below it that another program swapped
// for a link leads nowhere, so the engine is never handed a file, and no file
// is deleted, outside the download folder. The folder is opened once and its
// files are looked at and deleted through that descriptor, never by name again.
#pragma once

#include <cstdint>
#include <string>

// The download folder of a download's folder: save_path when folder is it or
// lies below it, otherwise folder itself (a download made into a folder chosen
// before the current one).
std::string download_folder_of(const std::string& save_path, const std::string& folder);

class download_folder {
public:
    enum class entry { missing, regular, folder, other };

    // Opens root as it stands (a link the user chose as the download folder is
    // followed, once) and each folder below it up to folder without following
    // a link. folder must be root or lie below it; both are plain absolute paths.
    download_folder(const std::string& root, const std::string& folder);
    ~download_folder();
    download_folder(const download_folder&) = delete;
    download_folder& operator=(const download_folder&) = delete;

    bool opened() const { return fd >= 0; }
    // A folder on the way does not exist (yet): nothing can stand in it.
    bool missing() const { return state == status::missing; }
    // A link or something other than a folder on the way, or a folder that
    // does not lie below root: nothing in it is to be touched.
    bool refused() const { return state == status::refused; }

    // What stands at the name in the opened folder; a link is "other".
    entry look(const std::string& name) const;
    // Deletes the name in the opened folder (a file, never a folder); false
    // when it could not.
    bool remove(const std::string& name) const;
    // What tells the regular file at the name from one put there later: its
    // device, inode and, where the file system keeps them, birth time and
    // inode generation. Empty for anything else. size, when given, gets the
    // file's size.
    std::string identity(const std::string& name, int64_t* size = nullptr) const;

private:
    enum class status { opened, missing, refused };
    int fd = -1;
    status state = status::refused;
};
