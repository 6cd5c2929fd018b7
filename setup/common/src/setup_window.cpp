/*
 * Destroying the window waits for its worker thread, the skin comes from setup_skin(), and the
 * final message quits the whole application.
 */
#include "setup/setup_window.h"

#include "setup/setup_skin.h"
#include "uikit/app.h"

CSetupWindowBase::~CSetupWindowBase() {
    join_worker();
}

std::shared_ptr<uikit::skin_source> CSetupWindowBase::skin() const {
    return setup_skin();
}

void CSetupWindowBase::on_final_message() {
    uikit::quit();
}

bool CSetupWindowBase::join_worker() {
    if (!worker_.joinable()) return false;
    worker_.join();
    return true;
}
