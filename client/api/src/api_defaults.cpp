/*
 * Builds the default API identity and the default configurations for orlo_core and
 * qr_status_listener from the process settings and this machine. The default constructors of both
 * classes delegate to their config constructors with these values, so a change here reaches every
 * instance that is built without an explicit config.
 */
#include "api/api_defaults.h"

#include "runtime/settings.h"
#include "runtime/system_helpers.h"

api_identity default_api_identity() {
    const client_settings& s = settings();
    api_identity identity;
    identity.app_id = s.app_id;
    identity.app_key = s.app_key;
    identity.platform = build_device_info();
    identity.org_channel = get_channel();
    return identity;
}

orlo_core_config default_orlo_core_config() {
    orlo_core_config config;
    config.api_host = settings().api_host;
    config.identity = default_api_identity();
    return config;
}

// Only the host, identity, client token and CA bundle come from the settings; clock, target and
// retry_pause keep the struct's own defaults, so the listener uses the system clock, talks to
// login_window and pauses 1000 ms after a failure.
qr_status_listener_config default_qr_status_listener_config() {
    const client_settings& s = settings();
    qr_status_listener_config config;
    config.api_host = s.api_host;
    config.identity = default_api_identity();
    config.client_token = s.client_token;
    config.ca_file = s.ca_file;
    return config;
}

orlo_core::orlo_core() : orlo_core(default_orlo_core_config()) {}

qr_status_listener::qr_status_listener() : qr_status_listener(default_qr_status_listener_config()) {}
