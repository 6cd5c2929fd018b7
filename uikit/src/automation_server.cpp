#include "host.h"
namespace uikit {

std::unique_ptr<automation_server> start_automation_server() { return nullptr; }
void stop_automation_server(std::unique_ptr<automation_server>& s) { s.reset(); }
}
