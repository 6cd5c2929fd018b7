// The end of the desktop session, delivered to the windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace uikit {

// As end_session() (app.h); `then` runs on the UI thread once every window was
// told. A dialog run modally that does not handle query_end_session closes
// with result_cancel.
void end_session(std::function<void()> then);

// Hands the desktop session's end to end_session() while it lives: it
// registers with the session manager (org.gnome.SessionManager, which GNOME,
// Xfce and others serve) and answers its query-end and end once the windows
// were told; where no session manager answers, it follows logind's
// PrepareForShutdown, holding a delay lock until then. Its bus work runs on a
// thread of its own.
class session_end_watch {
public:
    explicit session_end_watch(std::string app_id);
    ~session_end_watch();
    session_end_watch(const session_end_watch&) = delete;
    session_end_watch& operator=(const session_end_watch&) = delete;

    enum class source { none, session_manager, logind };
    source listening_to() const;

    struct impl;

private:
    std::shared_ptr<impl> impl_;
};

}  // namespace uikit
