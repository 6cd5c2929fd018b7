// What the QR-login status poller receives ("listen", whose "operate" starts or
// stops the poll) and the status report it sends to the login window.
#pragma once

namespace qr_status_listener_msg {

inline constexpr char routing_name[] = "qr_status_listener";

// Received.
inline constexpr char listen[] = "listen";

// Replies sent.
inline constexpr char listen_response[] = "listen_response";

}  // namespace qr_status_listener_msg
