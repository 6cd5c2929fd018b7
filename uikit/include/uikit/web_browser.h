// The web browser control ("WebBrowser" in a skin). On the gtk host it is a
// WebKitGTK view over the control's rectangle: its cookies and cache live in
// memory and end with the control, it has no context menu, and keys reach the
// page only when the event handler lets them. On the headless host it is a
// navigator that fetches pages over HTTPS (checked against the CA file given
// to set_ca_file, or the system's), follows redirects, runs no script and
// keeps every address it went to. Both report each address on the way and the
// completed one to the event handler, on the UI thread.
//
// Where the browser may go can be limited to a list of origins (allow_only).
// Both hosts then decide each address before it is fetched, a redirect's
// target included: a refused address is not fetched, the page stays as it
// was, and the handler gets navigate_error with "navigation refused".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uikit/control.h"

namespace uikit {

class web_browser;

class web_browser_events {
public:
    virtual ~web_browser_events() = default;
    // An address the browser goes to, a redirect's target included.
    virtual void before_navigate(web_browser& browser, const std::string& url) {
        (void)browser;
        (void)url;
    }
    // The page at url has loaded (after its redirects).
    virtual void navigate_complete(web_browser& browser, const std::string& url) {
        (void)browser;
        (void)url;
    }
    virtual void navigate_error(web_browser& browser, const std::string& url, const std::string& reason) {
        (void)browser;
        (void)url;
        (void)reason;
    }
    // A key pressed in the page; true keeps it from the page (no reload, no new window).
    virtual bool translate_accelerator(web_browser& browser, unsigned key, unsigned modifiers) {
        (void)browser;
        (void)key;
        (void)modifiers;
        return false;
    }
};

class web_browser : public control {
public:
    web_browser();
    ~web_browser() override;
    std::string kind() const override { return "WebBrowser"; }
    void set_attribute(std::string_view name, std::string_view value) override;
    void paint(painter& p) override;
    void set_bounds(rect r) override;
    void set_visible(bool visible) override;

    // The handler must outlive the control or be reset to null first.
    void set_event_handler(web_browser_events* handler);
    // Loads the address; "about:blank" is an empty page.
    void navigate(const std::string& url);
    // The address of the page last completed ("" before any).
    std::string url() const;
    // Every address gone to, redirects included, in order.
    std::vector<std::string> navigations() const;
    // Headless: the last page's HTML ("" on the gtk host).
    std::string page() const;
    // Headless: goes to the href of the last page's <a id="id">; false when there is none.
    bool follow_link(const std::string& id);

    // Limits navigation to addresses whose scheme, host and port are those of
    // one of origins ("https://host" or "scheme://host:port"; an entry that is
    // no such address allows nothing). "about:blank" and "about:srcdoc", which
    // fetch nothing, are always allowed; so is everything while no list was given.
    void allow_only(const std::vector<std::string>& origins);
    // Whether the browser would go to url.
    bool allows(const std::string& url) const;
    // Every address refused, in order.
    std::vector<std::string> refused() const;

    // The CA file HTTPS pages are checked against (the program's settings); "" = the system's.
    static void set_ca_file(std::string path);
    static std::string ca_file();

    struct state;

private:
    std::shared_ptr<state> state_;
};

}  // namespace uikit
