// What the small-file downloader receives and replies.
#pragma once

namespace mini_file_downloader_msg {

inline constexpr char routing_name[] = "mini_file_downloader";

// Received.
inline constexpr char download_file[] = "download_file";

// Replies sent.
inline constexpr char download_file_response[] = "download_file_response";

}  // namespace mini_file_downloader_msg
