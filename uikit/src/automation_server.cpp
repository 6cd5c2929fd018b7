// The automation socket: JSON lines over a UNIX socket named by VELTRA_AUTOMATION,
// each request answered by the in-process driver. Only the user who runs the
// program may connect: the socket is 0600 and peers of another uid are dropped
// (root, which may trace the program anyway, excepted: tests drive a user's run as root).
#include <json/json.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "desktop_automation.h"
#include "host.h"
#include "platform/crash_stack.h"
#include "uikit/automation.h"
#include "uikit/tooltip.h"

namespace uikit {

namespace {

// Owns one file descriptor and closes it when reset or destroyed, with -1 meaning none. Ownership
// can only be moved: the moved-from owner is left at -1.
class fd_owner {
public:
    explicit fd_owner(int fd = -1) : fd_(fd) {}
    ~fd_owner() { reset(); }
    fd_owner(fd_owner&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    fd_owner& operator=(fd_owner&& o) noexcept {
        // The self check keeps reset from closing the descriptor that is about to be taken over.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string write_line(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    // Empty indentation makes the writer emit the whole value on one line. With the newline added,
    // each reply is exactly one line, matching the request framing.
    b["indentation"] = "";
    return Json::writeString(b, v) + "\n";
}

// Rectangles go out as [left, top, right, bottom].
Json::Value rect_json(rect r) {
    Json::Value a(Json::arrayValue);
    for (int v : {r.left, r.top, r.right, r.bottom}) a.append(v);
    return a;
}

// Also used by the "wait" command, which reads a property by its key here. A key that is present
// only for some kinds, such as "url", reads as null for the others.
Json::Value control_json(const automation::control_info& c) {
    Json::Value v;
    v["name"] = c.name;
    v["kind"] = c.kind;
    v["text"] = c.text;
    v["tip"] = c.tip;
    v["visible"] = c.visible;
    v["enabled"] = c.enabled;
    v["focused"] = c.focused;
    v["selected"] = c.selected;
    v["hot"] = c.hot;
    v["value"] = c.value;
    v["image"] = c.image;
    v["tooltip"] = c.tooltip;
    v["preedit"] = c.preedit;
    if (c.kind == "WebBrowser") v["url"] = c.url;
    Json::Value sel(Json::arrayValue);
    sel.append(static_cast<Json::UInt64>(c.selection[0]));
    sel.append(static_cast<Json::UInt64>(c.selection[1]));
    v["selection"] = sel;
    v["bounds"] = rect_json(c.bounds);
    Json::Value attrs(Json::objectValue);
    for (auto& [k, val] : c.attributes) attrs[k] = val;
    v["attributes"] = attrs;
    return v;
}

// The constructor starts the serving thread, which alone uses the client sockets; requests are
// handled one at a time on it. The destructor stops it through stopping_ and the wake eventfd.
class socket_server final : public automation_server {
public:
    socket_server(std::string path, fd_owner listener, fd_owner wake)
        : path_(std::move(path)), listener_(std::move(listener)), wake_(std::move(wake)) {
        thread_ = platform::start_thread([this] { serve(); });
    }
    ~socket_server() override {
        stopping_ = true;
        std::uint64_t one = 1;
        // Writing to the eventfd makes it readable, so the blocked poll in serve returns and sees
        // stopping_.
        [[maybe_unused]] auto n = write(wake_.get(), &one, sizeof one);
        // A request in progress may wait for the UI thread, which is this one.
        while (!finished_) {
            pump_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The join comes only after finished_, so the socket file is removed after the last
        // request. The descriptors close when the members are destroyed.
        thread_.join();
        unlink(path_.c_str());
    }

private:
    // buffer holds the bytes received that no newline has ended yet.
    struct client {
        fd_owner fd;
        std::string buffer;
    };

    // The poll list is rebuilt each round: index 0 is the listener, 1 the wake eventfd, and 2
    // onward the clients. The eventfd is never read, so once written it stays readable; the loop
    // relies on stopping_ to end.
    void serve() {
        std::map<int, client> clients;
        while (!stopping_) {
            std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            for (auto& [fd, c] : clients) fds.push_back({fd, POLLIN, 0});
            // A failed poll, for example one interrupted by a signal, simply retries.
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (stopping_) break;
            if (fds[0].revents & POLLIN) accept_client(clients);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto& c = clients[fds[i].fd];
                char buf[4096];
                auto n = read(fds[i].fd, buf, sizeof buf);
                // End of stream or a read error drops the client. Erasing it from the map closes
                // its socket through fd_owner.
                if (n <= 0) {
                    clients.erase(fds[i].fd);
                    continue;
                }
                c.buffer.append(buf, static_cast<std::size_t>(n));
                // More than 1 MiB (1048576 bytes) waiting without a newline disconnects the client
                // instead of growing the buffer.
                if (c.buffer.size() > (1u << 20)) {
                    clients.erase(fds[i].fd);
                    continue;
                }
                std::size_t nl;
                // Complete lines are answered in order, one reply each. If a send fails, the lines
                // after it stay buffered for a later round.
                while ((nl = c.buffer.find('\n')) != std::string::npos && !stopping_) {
                    auto line = c.buffer.substr(0, nl);
                    c.buffer.erase(0, nl + 1);
                    auto reply = write_line(handle(line));
                    if (!send_all(fds[i].fd, reply)) break;
                }
            }
        }
        // Tells the destructor that no request can be running any more.
        finished_ = true;
    }

    void accept_client(std::map<int, client>& clients) {
        fd_owner fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.get() < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // A peer whose credentials cannot be read, or whose uid is neither the effective uid nor
        // 0, is dropped here when fd goes out of scope.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != geteuid() && cred.uid != 0))
            return;
        // The raw number is taken before the move, which leaves fd at -1. It is the key that serve
        // uses to find the client.
        int raw = fd.get();
        clients[raw].fd = std::move(fd);
    }

    static bool send_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL makes a closed peer return an error rather than raise SIGPIPE. Any
            // result of zero or less gives up.
            auto n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Checks the condition every 20 ms until it holds, the timeout passes or the server stops. The
    // condition is checked once before the deadline, so a timeout of 0 still tries once. This
    // blocks the serving thread, and every other client waits meanwhile.
    bool wait(const std::function<bool()>& condition, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!stopping_) {
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Json::Value handle(const std::string& line) {
        Json::Value request, reply;
        Json::CharReaderBuilder rb;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
        // Text that does not parse, or a value that is not an object, is answered with no id,
        // since none can be read.
        if (!reader->parse(line.data(), line.data() + line.size(), &request, &errors) ||
            !request.isObject()) {
            reply["ok"] = false;
            reply["error"] = "bad request";
            return reply;
        }
        if (request.isMember("id")) reply["id"] = request["id"];
        std::string error;
        bool ok = false;
        // A member of the wrong type ("window" an object, "steps" holding an
        // array) makes the JSON library throw as it is read: the request is
        // answered as malformed, and the program goes on. Every command reads
        // its members before it acts, so none is left half done.
        try {
            ok = run(request, reply, error);
        } catch (const Json::Exception& e) {
            // Anything run had already put in the reply is discarded; only the id is kept.
            reply = Json::Value(Json::objectValue);
            if (request.isMember("id")) reply["id"] = request["id"];
            error = std::string("bad request: ") + e.what();
        }
        reply["ok"] = ok;
        // Many commands set error before they know the outcome. It is reported only when run
        // returns false, with "failed" used if none was given.
        if (!ok) reply["error"] = error.empty() ? "failed" : error;
        return reply;
    }

    bool run(const Json::Value& rq, Json::Value& reply, std::string& error) {
        // A fresh driver is made for each request. window, name and timeout_ms are read for every
        // command, with defaults of 0, empty and 5000 ms.
        automation::driver drive;
        auto cmd = rq.get("cmd", "").asString();
        int win = rq.get("window", 0).asInt();
        auto name = rq.get("name", "").asString();
        int timeout = rq.get("timeout_ms", 5000).asInt();
        if (cmd == "windows") {
            Json::Value list(Json::arrayValue);
            for (auto& w : drive.windows()) {
                Json::Value v;
                v["id"] = w.id;
                v["class"] = w.class_name;
                v["title"] = w.title;
                v["visible"] = w.visible;
                v["minimized"] = w.minimized;
                v["foreground"] = w.foreground;
                v["x"] = w.position.x;
                v["y"] = w.position.y;
                v["width"] = w.client.width;
                v["height"] = w.client.height;
                // "shadow" is present only for windows that have one.
                if (w.has_shadow) {
                    Json::Value shadow;
                    shadow["visible"] = w.shadow_visible;
                    shadow["x"] = w.shadow_position.x;
                    shadow["y"] = w.shadow_position.y;
                    shadow["width"] = w.shadow_size.width;
                    shadow["height"] = w.shadow_size.height;
                    v["shadow"] = shadow;
                }
                list.append(v);
            }
            reply["windows"] = list;
            return true;
        }
        if (cmd == "find_window") {
            auto cls = rq.get("class", "").asString(), title = rq.get("title", "").asString();
            int id = 0;
            // Polls until a window matching class and title appears. On timeout the reply carries
            // window 0.
            wait([&] { return (id = drive.find_window(cls, title, 0)) != 0; }, timeout);
            reply["window"] = id;
            error = "no such window";
            return id != 0;
        }
        if (cmd == "window_gone") {
            error = "window still there";
            return wait([&] { return !drive.window(win); }, timeout);
        }
        if (cmd == "control") {
            auto c = drive.control(win, name);
            if (!c) {
                error = "no such control";
                return false;
            }
            reply["control"] = control_json(*c);
            return true;
        }
        // The window is checked first, so an empty list means no shown controls, not a missing
        // window.
        if (cmd == "controls") {
            if (!drive.window(win)) {
                error = "no such window";
                return false;
            }
            Json::Value list(Json::arrayValue);
            for (const auto& c : drive.shown_controls(win)) {
                Json::Value v;
                v["name"] = c.name;
                v["kind"] = c.kind;
                v["path"] = c.path;
                v["bounds"] = rect_json(c.bounds);
                v["view"] = rect_json(c.view);
                list.append(v);
            }
            reply["controls"] = list;
            return true;
        }
        unsigned mods = 0;
        // A missing "modifiers" member is null and iterates as empty. Names other than shift, ctrl
        // and alt are ignored.
        for (auto& m : rq["modifiers"]) {
            auto s = m.asString();
            if (s == "shift") mods |= mod_shift;
            if (s == "ctrl") mods |= mod_control;
            if (s == "alt") mods |= mod_alt;
        }
        if (cmd == "click") {
            error = "control missing, hidden or disabled";
            bool right = rq.get("button", "left").asString() == "right";
            bool twice = rq.get("double", false).asBool();
            if (rq.get("async", false).asBool()) {
                // The click may open a modal window (a chooser, a message box)
                // whose answer comes over this socket: reply before it runs.
                auto c = drive.control(win, name);
                // The control is checked before posting, so a missing, hidden or disabled control
                // is still reported in the reply.
                if (!c || !c->visible || !c->enabled) return false;
                // The task gets copies of the arguments, since it runs on the UI thread after this
                // request has been answered.
                post([win, name, right, twice, mods] {
                    automation::driver later;
                    if (!right && !twice && !mods)
                        later.click(win, name);
                    else
                        later.click(win, name, right ? 3 : 1, twice, mods);
                });
                return true;
            }
            // Queued, so that a modal window it opens can be driven over the socket.
            if (!right && !twice && !mods) return drive.queue_click(win, name);
            // Any "button" value other than "right" passes 1; "right" passes 3.
            return drive.click(win, name, right ? 3 : 1, twice, mods);
        }
        if (cmd == "rows") {
            auto info = drive.rows(win, name);
            if (!info) {
                error = "no such list";
                return false;
            }
            Json::Value rows(Json::arrayValue);
            for (auto& r : info->rows) {
                Json::Value v;
                v["index"] = r.index;
                v["name"] = r.name;
                v["text"] = r.text;
                v["selected"] = r.selected;
                v["visible"] = r.visible;
                rows.append(v);
            }
            reply["rows"] = rows;
            // The scroll position goes out as [x, y] and the scroll range as [width, height].
            reply["current"] = info->current;
            reply["scroll"] = Json::Value(Json::arrayValue);
            reply["scroll"].append(info->scroll.x);
            reply["scroll"].append(info->scroll.y);
            reply["range"] = Json::Value(Json::arrayValue);
            reply["range"].append(info->range.width);
            reply["range"].append(info->range.height);
            return true;
        }
        if (cmd == "row_counts") {
            std::vector<std::string> names;
            for (const auto& n : rq["names"]) names.push_back(n.asString());
            Json::Value counts(Json::arrayValue);
            // Counts are appended in the order the driver returns them.
            for (int n : drive.row_counts(win, names)) counts.append(n);
            reply["counts"] = counts;
            return true;
        }
        if (cmd == "select") {
            error = "no such list or row";
            int index = rq.get("index", -1).asInt();
            // A "row" name overrides "index". With no list or no matching row, index -1 goes to
            // select_row. If names repeat, the last match wins: rows a(0), b(1), a(2) with row "a"
            // select index 2.
            if (rq.isMember("row")) {
                auto info = drive.rows(win, name);
                index = -1;
                for (auto& r : info ? info->rows : std::vector<automation::row_info>{})
                    if (r.name == rq["row"].asString()) index = r.index;
            }
            return drive.select_row(win, name, index, mods);
        }
        if (cmd == "expand") {
            error = "no such tree node";
            return drive.expand(win, name, rq.get("expanded", true).asBool());
        }
        if (cmd == "pick") {
            error = "no such combo or item";
            return drive.pick(win, name, rq.get("index", -1).asInt());
        }
        if (cmd == "scroll") {
            error = "no such list or container";
            return drive.scroll(win, name, {rq.get("x", 0).asInt(), rq.get("y", 0).asInt()});
        }
        if (cmd == "type") {
            error = "control missing, hidden or disabled";
            return drive.type(win, name, rq.get("text", "").asString());
        }
        if (cmd == "key") {
            // The key name is resolved before any window is touched, so an unknown name fails on
            // its own.
            auto code = automation::key_code(rq.get("key", "").asString());
            if (!code) {
                error = "unknown key";
                return false;
            }
            error = "no such window or control";
            return drive.key(win, name, *code, mods);
        }
        if (cmd == "wheel") {
            error = "control missing, hidden or disabled";
            // The wheel delta defaults to -120 when not given.
            return drive.wheel(win, name, rq.get("delta", -120).asInt());
        }
        if (cmd == "hover") {
            error = "control missing, hidden or disabled, or the point outside it";
            std::optional<point> inside;
            // A point is passed only if x or y is given, and the one missing is 0: {"x":5} hovers
            // at (5, 0).
            if (rq.isMember("x") || rq.isMember("y"))
                inside = point{rq.get("x", 0).asInt(), rq.get("y", 0).asInt()};
            return drive.hover(win, name, inside);
        }
        if (cmd == "tooltip") {
            reply["text"] = shown_tooltip();
            return true;
        }
        if (cmd == "control_at") {
            auto found = drive.control_at(win, {rq.get("x", 0).asInt(), rq.get("y", 0).asInt()});
            // When no control is found, the reply still carries an empty name beside the error.
            reply["name"] = found ? *found : std::string();
            error = "no control there";
            return found.has_value();
        }
        if (cmd == "compose") {
            std::vector<std::string> steps;
            // Each step must be a string, and "commit" is the final text. On success the cursor
            // rectangle the driver reports is returned.
            for (auto& step : rq["steps"]) steps.push_back(step.asString());
            rect cursor;
            error = "control missing, hidden or disabled";
            if (!drive.compose(win, name, steps, rq.get("commit", "").asString(), &cursor)) return false;
            reply["cursor"] = rect_json(cursor);
            return true;
        }
        if (cmd == "close") {
            error = "no such window";
            return drive.close(win, rq.get("result", 0).asInt());
        }
        if (cmd == "wait") {
            // Waits until a control's property reads as the given JSON value.
            auto property = rq.get("property", "text").asString();
            const Json::Value& wanted = rq["equals"];
            Json::Value last;
            bool ok = wait(
                [&] {
                    auto c = drive.control(win, name);
                    if (property == "exists")
                        last = static_cast<bool>(c);
                    else if (!c)
                        return false;
                    else if (property.rfind("attribute:", 0) == 0) {
                        // 10 is the length of the "attribute:" prefix. A missing attribute reads
                        // as an empty string.
                        auto it = c->attributes.find(property.substr(10));
                        last = it == c->attributes.end() ? std::string() : it->second;
                    } else {
                        auto v = control_json(*c);
                        // Any other property is a key of control_json, and an unknown key reads as
                        // null.
                        last = v.get(property, Json::Value());
                    }
                    // The comparison is JSON equality, so types must match:
                    // {"property":"visible","equals":true} works, while "true" as a string never
                    // matches. If the control is missing, last keeps the value from the previous
                    // poll.
                    return last == wanted;
                },
                timeout);
            // The last value read is returned even on timeout, to show what was seen.
            reply["value"] = last;
            error = "timed out";
            return ok;
        }
        if (cmd == "ticks") {
            // Replies once a timer of period_ms set now has ticked count times.
            // Every timer of the same or a shorter period set before it has
            // then ticked at least as often: whenever the later one is due,
            // so is the earlier one, and the earlier one runs first in the round.
            const int period = rq.get("period_ms", 0).asInt();
            const int count = rq.get("count", 1).asInt();
            if (period <= 0 || count <= 0) {
                error = "period_ms and count must be positive";
                return false;
            }
            // The counter is shared with the timer callback, so it stays valid even if a tick is
            // still queued after this request returns.
            auto ticked = std::make_shared<std::atomic<int>>(0);
            const auto timer =
                ui_dispatcher().add_timer(static_cast<unsigned>(period), [ticked] { ++*ticked; });
            const bool ok = wait([&] { return ticked->load() >= count; }, timeout);
            ui_dispatcher().cancel_timer(timer);
            error = "timed out";
            return ok;
        }
        if (cmd == "screenshot") {
            auto picture = drive.screenshot(win, rq.get("from_screen", false).asBool());
            auto path = rq.get("path", "").asString();
            if (!picture) {
                error = "no such window or no screen";
                return false;
            }
            error = "cannot write the picture";
            // A missing or empty path fails without writing anything.
            return !path.empty() && picture->save_png(path);
        }
        bool known = false;
        // Any command not matched above goes to the desktop commands. Only if they do not know it
        // either is it unknown.
        bool done = run_desktop_command(cmd, rq, reply, error, known);
        if (known) return done;
        error = "unknown command";
        return false;
    }

    std::string path_;
    fd_owner listener_, wake_;
    std::atomic<bool> stopping_{false}, finished_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<automation_server> start_automation_server() {
    const char* env = std::getenv("VELTRA_AUTOMATION");
    // An unset or empty variable means no server and a null result.
    if (!env || !*env) return nullptr;
    std::string path = env;
    sockaddr_un addr{};
    // The path must fit in sun_path with its terminating NUL, which the memcpy copies too.
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run is replaced; any other file is left alone.
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as another file and stops startup.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return nullptr;
        unlink(path.c_str());
    }
    fd_owner listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return nullptr;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    // From here on, each failure removes the socket file that bind created.
    if (chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 8) != 0) {
        unlink(path.c_str());
        return nullptr;
    }
    fd_owner wake(eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0) {
        unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<socket_server>(path, std::move(listener), std::move(wake));
}

void stop_automation_server(std::unique_ptr<automation_server>& server) {
    // Runs the server's destructor on the calling thread, which keeps running posted work until
    // the serving thread is done.
    server.reset();
}

}  // namespace uikit
