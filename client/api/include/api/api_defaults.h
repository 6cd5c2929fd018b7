// What the client's own components are built with: the settings file's API
// host, application id and key, client token and CA file, and this machine's
// device text and distribution channel.
#pragma once

#include "api/orlo_core.h"
#include "api/qr_status_listener.h"

api_identity default_api_identity();
orlo_core_config default_orlo_core_config();
qr_status_listener_config default_qr_status_listener_config();
