// The names of the routed messages orlo_core receives, each beside the reply it
// sends back to the sender, as the exact strings: one request per service call,
// and three notices without a reply (set_auth, release_core,
// clear_all_file_cache). Senders, handlers and dispatch tables use these
// constants, so a misspelt name fails the build.
#pragma once

namespace orlo_core_msg {

// The address other components put on a message for the core. As an inline constexpr array it is
// one object in every translation unit that includes this header, and its size counts the
// terminating null.
inline constexpr char routing_name[] = "orlo_core";

// Each request is followed by the name of the reply the core sends back to its sender. Most
// replies are the request's text with "_response" appended. Changing a value here changes every
// sender and handler that uses the constant at once, but any code that spells the string out
// itself would stop matching.
inline constexpr char account_login[] = "account_login";
inline constexpr char account_login_response[] = "account_login_response";
inline constexpr char bind_login[] = "bind_login";
inline constexpr char bind_login_response[] = "bind_login_response";
inline constexpr char validate_login[] = "validate_login";
inline constexpr char validate_login_response[] = "validate_login_response";
inline constexpr char quick_login[] = "quick_login";
inline constexpr char quick_login_response[] = "quick_login_response";
// "third_login" has the same text as login_window_msg::third_login, and its reply the same text as
// login_window_msg::third_login_response. Those are different messages with different
// destinations, so the message name alone does not say which component a "third_login" is for; the
// routing name does.
inline constexpr char third_login[] = "third_login";
inline constexpr char third_login_response[] = "third_login_response";
inline constexpr char bind_third_login[] = "bind_third_login";
inline constexpr char bind_third_login_response[] = "bind_third_login_response";
inline constexpr char get_sso_token[] = "get_sso_token";
inline constexpr char get_sso_token_response[] = "get_sso_token_response";
// Getting a QR code and querying its status are separate requests. The status query has its own
// reply here, apart from the "listen_response" that qr_status_listener sends to the login window.
inline constexpr char get_qr_code[] = "get_qr_code";
inline constexpr char get_qr_code_response[] = "get_qr_code_response";
inline constexpr char query_qr_code_status[] = "query_qr_code_status";
inline constexpr char query_qr_code_status_response[] = "query_qr_code_status_response";
inline constexpr char get_sms_captcha[] = "get_sms_captcha";
inline constexpr char get_sms_captcha_response[] = "get_sms_captcha_response";
// Setting and changing the second-level password are separate requests with separate replies.
// check_user_l2 further down is a third, distinct request.
inline constexpr char set_l2_pswd[] = "set_l2_pswd";
inline constexpr char set_l2_pswd_response[] = "set_l2_pswd_response";
inline constexpr char change_l2_pswd[] = "change_l2_pswd";
inline constexpr char change_l2_pswd_response[] = "change_l2_pswd_response";
// None of these three has a "_response" constant, so a sender has no reply name to wait for.
inline constexpr char set_auth[] = "set_auth";
inline constexpr char release_core[] = "release_core";
inline constexpr char clear_all_file_cache[] = "clear_all_file_cache";
inline constexpr char check_update[] = "check_update";
inline constexpr char check_update_response[] = "check_update_response";
inline constexpr char get_ad[] = "get_ad";
inline constexpr char get_ad_response[] = "get_ad_response";
inline constexpr char preview[] = "preview";
inline constexpr char preview_response[] = "preview_response";
// The reply drops "_file" and is "parse_bt_response", not "parse_bt_file_response". Code that
// builds a reply name by appending "_response" to the request would miss it.
inline constexpr char parse_bt_file[] = "parse_bt_file";
inline constexpr char parse_bt_response[] = "parse_bt_response";
inline constexpr char get_user_info[] = "get_user_info";
inline constexpr char get_user_info_response[] = "get_user_info_response";
inline constexpr char check_user_l2[] = "check_user_l2";
inline constexpr char check_user_l2_response[] = "check_user_l2_response";
inline constexpr char get_user_quota[] = "get_user_quota";
inline constexpr char get_user_quota_response[] = "get_user_quota_response";
inline constexpr char get_resource_info[] = "get_resource_info";
inline constexpr char get_resource_info_response[] = "get_resource_info_response";
// Each listing comes as an "enum_" request and a "flush_" request, each with its own reply. The
// same split applies by type, favorites, history and recycle bin, so a handler must answer the two
// names separately.
inline constexpr char enum_remote_files[] = "enum_remote_files";
inline constexpr char enum_remote_files_response[] = "enum_remote_files_response";
inline constexpr char flush_remote_files[] = "flush_remote_files";
inline constexpr char flush_remote_files_response[] = "flush_remote_files_response";
inline constexpr char enum_remote_files_by_type[] = "enum_remote_files_by_type";
inline constexpr char enum_remote_files_by_type_response[] = "enum_remote_files_by_type_response";
inline constexpr char flush_remote_files_by_type[] = "flush_remote_files_by_type";
inline constexpr char flush_remote_files_by_type_response[] = "flush_remote_files_by_type_response";
inline constexpr char search_resource[] = "search_resource";
inline constexpr char search_resource_response[] = "search_resource_response";
// "show_private" has the same text as main_window_msg::show_private, which the main window
// receives. The reply here is the core's own "show_private_response".
inline constexpr char show_private[] = "show_private";
inline constexpr char show_private_response[] = "show_private_response";
inline constexpr char enum_remote_favorite[] = "enum_remote_favorite";
inline constexpr char enum_remote_favorite_response[] = "enum_remote_favorite_response";
inline constexpr char flush_remote_favorite[] = "flush_remote_favorite";
inline constexpr char flush_remote_favorite_response[] = "flush_remote_favorite_response";
inline constexpr char enum_remote_history[] = "enum_remote_history";
inline constexpr char enum_remote_history_response[] = "enum_remote_history_response";
inline constexpr char flush_remote_history[] = "flush_remote_history";
inline constexpr char flush_remote_history_response[] = "flush_remote_history_response";
inline constexpr char enum_remote_recycle[] = "enum_remote_recycle";
inline constexpr char enum_remote_recycle_response[] = "enum_remote_recycle_response";
inline constexpr char flush_remote_recycle[] = "flush_remote_recycle";
inline constexpr char flush_remote_recycle_response[] = "flush_remote_recycle_response";
// delete_items, delete_history_items and delete_recycle_items are three distinct requests with
// three distinct replies. A handler for one does not receive the others.
inline constexpr char delete_items[] = "delete_items";
inline constexpr char delete_items_response[] = "delete_items_response";
inline constexpr char new_directory[] = "new_directory";
inline constexpr char new_directory_response[] = "new_directory_response";
inline constexpr char rename[] = "rename";
inline constexpr char rename_response[] = "rename_response";
// The reply is "move_items_response", not "move_response". The same pattern holds for copy and
// "copy_items_response" below.
inline constexpr char move[] = "move";
inline constexpr char move_items_response[] = "move_items_response";
inline constexpr char copy[] = "copy";
inline constexpr char copy_items_response[] = "copy_items_response";
inline constexpr char hide_items[] = "hide_items";
inline constexpr char hide_items_response[] = "hide_items_response";
inline constexpr char favorite_items[] = "favorite_items";
inline constexpr char favorite_items_response[] = "favorite_items_response";
inline constexpr char delete_history_items[] = "delete_history_items";
inline constexpr char delete_history_items_response[] = "delete_history_items_response";
// clear_history and clear_recycle each take a request of their own, apart from deleting chosen
// items, and each has its own reply.
inline constexpr char clear_history[] = "clear_history";
inline constexpr char clear_history_response[] = "clear_history_response";
inline constexpr char delete_recycle_items[] = "delete_recycle_items";
inline constexpr char delete_recycle_items_response[] = "delete_recycle_items_response";
inline constexpr char clear_recycle[] = "clear_recycle";
inline constexpr char clear_recycle_response[] = "clear_recycle_response";
inline constexpr char recovery_recycle_items[] = "recovery_recycle_items";
inline constexpr char recovery_recycle_items_response[] = "recovery_recycle_items_response";
// transmission_tasks_manager also receives this reply for the requests it sends here. The reply
// goes to whichever component asked, not to one fixed receiver.
inline constexpr char query_download_url[] = "query_download_url";
inline constexpr char query_download_url_response[] = "query_download_url_response";
inline constexpr char pre_upload_small_file[] = "pre_upload_small_file";
inline constexpr char pre_upload_small_file_response[] = "pre_upload_small_file_response";
// Small and large files are prepared for upload by separate requests, each with its own reply
// name, so their handlers and the senders waiting on them are kept apart.
inline constexpr char pre_upload_large_file[] = "pre_upload_large_file";
inline constexpr char pre_upload_large_file_response[] = "pre_upload_large_file_response";
inline constexpr char fast_upload[] = "fast_upload";
inline constexpr char fast_upload_response[] = "fast_upload_response";
inline constexpr char upload_complete[] = "upload_complete";
inline constexpr char upload_complete_response[] = "upload_complete_response";

}  // namespace orlo_core_msg
