// The routing name of the torrent task window, which receives only other components' replies.
#pragma once

namespace cloud_download_window_msg {

inline constexpr char routing_name[] = "cloud_download_window";

}  // namespace cloud_download_window_msg
