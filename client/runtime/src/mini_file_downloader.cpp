/*
 * Serves download_file requests arriving through the message router. on_message parses the message
 * and hands its sender, param and user_data to download. download fetches the https address in
 * param and saves the body to the requested path through replace_file. When it finishes it posts a
 * download_file_response to the sender carrying the same address, path and user_data. Several
 * early exits send no response at all.
 */
#include "runtime/mini_file_downloader.h"

#include "messages/mini_file_downloader.h"
#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Writes all of text; false on any short or failed write.
bool write_all(int fd, const std::string& text) {
    // done counts the bytes written so far, so a partial write carries on from where it stopped
    // instead of writing the same text again.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A zero return counts as failure, which keeps the loop
        // from spinning on a descriptor that takes nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// not_created means no temporary file exists. failed means one was made and has been removed
// again.
enum class replace_outcome { replaced, not_created, failed };

// Writes the body to a new file beside the target and renames it over the
// target only once it is complete: a reader never sees a half-written file,
// and two downloads of one file each put a whole file in place.
replace_outcome replace_file(const std::string& path, const std::string& body) {
    // The temporary file sits in the target's folder, so rename stays within one file system. For
    // example, "/data/a.bin" gives "/data/.download.XXXXXX", and a path with no slash gives a name
    // in the current folder.
    const std::size_t slash = path.rfind('/');
    std::string temp =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".download.XXXXXX";
    // mkostemp fills in the XXXXXX of temp in place, so temp holds the real name used by rename
    // and unlink below.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return replace_outcome::not_created;
    // mkostemp creates the file for its owner only. The mode is widened before any content goes
    // in.
    bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, body);
    // close runs even after a failed write so the descriptor is not leaked. A failing close also
    // counts as a failed write.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temp.c_str(), path.c_str()) == 0) return replace_outcome::replaced;
    ::unlink(temp.c_str());
    return replace_outcome::failed;
}

}  // namespace

// start runs in this constructor's body rather than in the base, so workers begin only once this
// object's on_message is in place.
mini_file_downloader::mini_file_downloader() : msg_routine_client(mini_file_downloader_msg::routing_name) {
    start();
}

mini_file_downloader::~mini_file_downloader() {
    // stop joins the workers here, before this class's members go away. The base destructor only
    // logs when this was skipped.
    stop();
}

// Messages with any other msg value are ignored. A parse or download exception is logged and
// nothing is replied.
void mini_file_downloader::on_message(const std::string& text) {
    try {
        Json::Value message = json_parse(text);
        if (json_get_string(message, "msg") != mini_file_downloader_msg::download_file) return;
        download(json_get_string(message, "sender"), json_get_object("param", message),
                 json_get_object("user_data", message));
    } catch (...) {
        log_warning("mini_file_downloader: download_file failed");
    }
}

void mini_file_downloader::download(const std::string& sender, const Json::Value& param,
                                    const Json::Value& user_data) {
    // An empty or non-object param, or an empty address or path, ends here without a response.
    if (!param.isObject() || param.empty()) return;
    const std::string url = json_get_string(param, "download_url");
    const std::string path = json_get_string(param, "save_full_path");
    if (url.empty() || path.empty()) return;

    bool written = false;
    // cause keeps this text only when the address is not https. Otherwise it takes
    // client.failure() from the fetch.
    std::string cause = "not an https address";
    // The address comes from the service: only fetched over TLS.
    if (url.rfind("https://", 0) == 0) {
        std::string body;
        http_client client;
        int result = client.download(url, http_write_to_string, &body);
        cause = client.failure();
        if (result == http_client::ok) {
            // An empty body leaves the target untouched and posts no response.
            if (body.empty()) return;
            const replace_outcome outcome = replace_file(path, body);
            if (outcome == replace_outcome::not_created) {
                log_warning("mini_file_downloader: cannot create the file for download_file");
                return;
            }
            written = outcome == replace_outcome::replaced;
            if (!written) cause = "the file could not be written";
        }
    }
    if (!written)
        log_warning("mini_file_downloader: download_file failed" +
                    (cause.empty() ? std::string() : ": " + cause));

    // The reply echoes the address, path and user_data so the sender can match it to its request.
    // code and msg follow written.
    Json::Value reply(Json::objectValue);
    reply["msg"] = mini_file_downloader_msg::download_file_response;
    Json::Value& out = reply["param"];
    out["code"] = written ? "10200" : "60000";
    out["msg"] = written ? "success" : "文件下载失败";
    out["data"]["download_url"] = url;
    out["data"]["save_full_path"] = path;
    reply["user_data"] = user_data;
    post_message(sender, reply);
}
