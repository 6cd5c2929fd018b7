// What the login window receives of its own (besides orlo_core's replies and
// the QR poller's "listen_response") and the replies it sends: "third_login"
// comes from the sign-in browser and is answered with "third_login_response";
// each "listen_response" is answered with "recv_success".
#pragma once

namespace login_window_msg {

inline constexpr char routing_name[] = "login_window";

// Received.
inline constexpr char auto_login[] = "auto_login";
inline constexpr char third_login[] = "third_login";

// Replies sent.
inline constexpr char third_login_response[] = "third_login_response";
inline constexpr char recv_success[] = "recv_success";

}  // namespace login_window_msg
