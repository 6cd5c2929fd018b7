// Transfer calls: a file's download address and the upload initialise and
// completion calls. None of them touches the listing cache.
#include "api/orlo_core.h"

#include "orlo_core_params.h"

#include "runtime/json_helpers.h"

// ---- request functions

int orlo_core::api_download_url(api_response& out, const std::vector<std::string>& file_ids,
                                const std::vector<std::string>& dir_ids) {
    // Each id list travels as one comma-joined field, so {"a","b"} becomes "a,b" and an empty list
    // becomes an empty string.
    return send_unsigned(
        out, "/fs/download/file/url",
        {{"file_ids", orlo_params::join_ids(file_ids)}, {"dir_ids", orlo_params::join_ids(dir_ids)}});
}

// Sends the content hash and the sample hash together with size and model. Numbers go as decimal
// text through std::to_string, so a size of 1048576 becomes "1048576".
int orlo_core::api_upload_initialize_v2(api_response& out, const std::string& parent_id,
                                        const std::string& name, int64_t size, const std::string& hash,
                                        const std::string& sample_hash, int32_t model) {
    return send_unsigned(out, "/cfi/fs/upload/v2/initialize",
                         {{"parent_id", parent_id},
                          {"name", name},
                          {"size", std::to_string(size)},
                          {"hash", hash},
                          {"sampleMd5", sample_hash},
                          {"model", std::to_string(model)}});
}

// Unlike the v2 initialise, this call sends no hash, only location, name, size and model.
int orlo_core::api_upload_initialize_init(api_response& out, const std::string& parent_id,
                                          const std::string& name, int64_t size, int32_t model) {
    return send_unsigned(out, "/fs/upload/initialize/init",
                         {{"parent_id", parent_id},
                          {"name", name},
                          {"size", std::to_string(size)},
                          {"model", std::to_string(model)}});
}

// Adds file_sid and file_uid to the fields of the v2 initialise, under the same v2 initialise
// path.
int orlo_core::api_upload_initialize_upt(api_response& out, const std::string& parent_id,
                                         const std::string& name, int64_t size, const std::string& file_sid,
                                         const std::string& file_uid, const std::string& hash,
                                         const std::string& sample_hash, int32_t model) {
    return send_unsigned(out, "/cfi/fs/upload/v2/initialize/upt",
                         {{"parent_id", parent_id},
                          {"name", name},
                          {"size", std::to_string(size)},
                          {"file_sid", file_sid},
                          {"file_uid", file_uid},
                          {"hash", hash},
                          {"sampleMd5", sample_hash},
                          {"model", std::to_string(model)}});
}

// The sample hash again travels as "sampleMd5". file_uid comes before file_sid in the arguments,
// and on_upload_complete passes them in that order.
int orlo_core::api_upload_complete(api_response& out, const std::string& parent_id, const std::string& name,
                                   const std::string& file_uid, const std::string& file_sid, int64_t size,
                                   const std::string& server_code, const std::string& hash,
                                   const std::string& sample_hash) {
    return send_unsigned(out, "/cfi/fs/upload/v2/complete",
                         {{"parent_id", parent_id},
                          {"name", name},
                          {"file_uid", file_uid},
                          {"file_sid", file_sid},
                          {"hash", hash},
                          {"sampleMd5", sample_hash},
                          {"size", std::to_string(size)},
                          {"server_code", server_code}});
}

// ---- handlers

void orlo_core::on_query_download_url(const route& r, const std::string& sender, const Json::Value& user_data,
                                      const Json::Value& param) {
    const std::string res_id = json_get_string(param, "res_id");
    // An empty or missing "res_id" ends the handler without calling reply_result, so the sender
    // gets no answer.
    if (res_id.empty()) return;
    api_response response;
    // Asks for one file and no directories, so "dir_ids" is sent empty.
    const int result = api_download_url(response, {res_id}, {});
    // Every handler here ends by passing both the call's result code and the response to
    // reply_result.
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_pre_upload_small_file(const route& r, const std::string& sender,
                                         const Json::Value& user_data, const Json::Value& param) {
    api_response response;
    // The request's "res_remote_path" fills the parent_id field, and "model" is read as an int and
    // narrowed to int32_t by the call.
    const int result = api_upload_initialize_v2(
        response, json_get_string(param, "res_remote_path"), json_get_string(param, "res_name"),
        json_get_int64("res_size", param), json_get_string(param, "res_hash"),
        json_get_string(param, "res_sample_hash"), json_get_int("model", param));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_pre_upload_large_file(const route& r, const std::string& sender,
                                         const Json::Value& user_data, const Json::Value& param) {
    api_response response;
    // No hash is read here, matching api_upload_initialize_init, which sends none.
    const int result = api_upload_initialize_init(
        response, json_get_string(param, "res_remote_path"), json_get_string(param, "res_name"),
        json_get_int64("res_size", param), json_get_int("model", param));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_fast_upload(const route& r, const std::string& sender, const Json::Value& user_data,
                               const Json::Value& param) {
    api_response response;
    // "res_file_sid" and "res_file_uid" fill file_sid and file_uid. The other members are read
    // under the same names as in on_pre_upload_small_file.
    const int result = api_upload_initialize_upt(
        response, json_get_string(param, "res_remote_path"), json_get_string(param, "res_name"),
        json_get_int64("res_size", param), json_get_string(param, "res_file_sid"),
        json_get_string(param, "res_file_uid"), json_get_string(param, "res_hash"),
        json_get_string(param, "res_sample_hash"), json_get_int("model", param));
    reply_result(r, sender, user_data, result, response);
}

void orlo_core::on_upload_complete(const route& r, const std::string& sender, const Json::Value& user_data,
                                   const Json::Value& param) {
    api_response response;
    // Unlike the pre-upload handlers, this one reads "parent_id", "file_name" and "file_size";
    // only the two hashes keep the res_ prefix.
    const int result = api_upload_complete(
        response, json_get_string(param, "parent_id"), json_get_string(param, "file_name"),
        json_get_string(param, "file_uid"), json_get_string(param, "file_sid"),
        json_get_int64("file_size", param), json_get_string(param, "server_code"),
        json_get_string(param, "res_hash"), json_get_string(param, "res_sample_hash"));
    reply_result(r, sender, user_data, result, response);
}
