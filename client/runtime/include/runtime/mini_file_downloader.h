// The component "mini_file_downloader": fetches one small file (a picture) per
// routed message.
//
// "download_file" {"param": {"download_url", "save_full_path"}, "user_data"}
// -> "download_file_response" to the sender with "param" {"code", "msg",
// "data": {"download_url", "save_full_path"}} and the request's "user_data":
//   "10200" "success"       the file was written beside the target and then
//                            renamed over it, so it is replaced whole
//   "60000" "文件下载失败"   the transfer failed, the address is not https, or
//                            the file could not be written in full or put in
//                            place (the target is left as it was)
// No reply: a request without address or path, an empty body, or a file that
// cannot be created in the target's folder.
#pragma once

#include "runtime/msg_routine.h"

#include <json/json.h>

#include <string>

class mini_file_downloader : public msg_routine_client {
public:
    mini_file_downloader();
    ~mini_file_downloader() override;

protected:
    void on_message(const std::string& text) override;

private:
    void download(const std::string& sender, const Json::Value& param, const Json::Value& user_data);
};
