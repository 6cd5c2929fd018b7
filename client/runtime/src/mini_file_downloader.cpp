#include "runtime/mini_file_downloader.h"

#include "runtime/http_client.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes all of text; false on any short or failed write.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

mini_file_downloader::mini_file_downloader() : msg_routine_client("mini_file_downloader") {
    start();
}

mini_file_downloader::~mini_file_downloader() {
    stop();
}

void mini_file_downloader::on_message(const std::string& text) {
    try {
        Json::Value message = json_parse(text);
        if (json_get_string(message, "msg") != "download_file") return;
        download(json_get_string(message, "sender"), json_get_object("param", message),
                 json_get_object("user_data", message));
    } catch (...) {
        log_warning("mini_file_downloader: download_file failed");
    }
}

void mini_file_downloader::download(const std::string& sender, const Json::Value& param,
                                    const Json::Value& user_data) {
    if (!param.isObject() || param.empty()) return;
    const std::string url = json_get_string(param, "download_url");
    const std::string path = json_get_string(param, "save_full_path");
    if (url.empty() || path.empty()) return;

    bool written = false;
    std::string cause = "not an https address";
    // The address comes from the service: only fetched over TLS.
    if (url.rfind("https://", 0) == 0) {
        std::string body;
        http_client client;
        int result = client.download(url, http_write_to_string, &body);
        cause = client.failure();
        if (result == http_client::ok) {
            if (body.empty()) return;
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                log_warning("mini_file_downloader: cannot create the file for download_file");
                return;
            }
            written = write_all(fd, body);
            struct stat info {};
            bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
            written = ::close(fd) == 0 && written;
            // A cut-off picture must not pass for a cached one.
            if (!written && regular) ::unlink(path.c_str());
        }
    }
    if (!written)
        log_warning("mini_file_downloader: download_file failed" +
                    (cause.empty() ? std::string() : ": " + cause));

    Json::Value reply(Json::objectValue);
    reply["msg"] = "download_file_response";
    Json::Value& out = reply["param"];
    out["code"] = written ? "10200" : "60000";
    out["msg"] = written ? "success" : "文件下载失败";
    out["data"]["download_url"] = url;
    out["data"]["save_full_path"] = path;
    reply["user_data"] = user_data;
    post_message(sender, reply);
}
