#include "host.h"
namespace uikit {
std::unique_ptr<host> make_gtk_host() { return nullptr; }
}
