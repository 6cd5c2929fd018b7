// The headless browser against the local service: the WeChat sign-in page's
// redirect chain reported address by address, links followed, no page from a
// certificate the CA does not vouch for, and no address outside the allowed
// origins, a redirect's target included.
#include "kit_fixture.h"
#include "local_service/local_service.h"
#include "plain_page.h"
#include "ui_wait.h"
#include "uikit/web_browser.h"

using namespace uikit;

namespace {

// Records each browser event as "go", "done" or "error" followed by the address, in arrival order,
// so a test can compare a whole sequence; the error's reason is dropped.
class recorder : public web_browser_events {
public:
    void before_navigate(web_browser&, const std::string& url) override { seen.push_back("go " + url); }
    void navigate_complete(web_browser&, const std::string& url) override { seen.push_back("done " + url); }
    void navigate_error(web_browser&, const std::string& url, const std::string&) override {
        seen.push_back("error " + url);
    }
    std::vector<std::string> seen;
};

// Pumps the UI thread until the condition holds (false on a hang).
bool pump_until(const std::function<bool()>& done) {
    return test_support::eventually_on_ui(done);
}

// Tells whether the last recorded event starts with the prefix: rfind(prefix, 0) == 0 is a
// starts-with test, so "done about:blank" matches "done". An empty list gives false, which keeps a
// wait going until the first event arrives.
bool ends(const std::vector<std::string>& seen, const std::string& prefix) {
    return !seen.empty() && seen.back().rfind(prefix, 0) == 0;
}

class browser_test : public ::testing::Test {
protected:
    // One service serves every test of the suite. test_control enables the /__control requests
    // that the tests send. The seeded user's passport "demo" is the one that the auto sign-in
    // requests name, and its user_id 10001 appears in the link name "wechat_10001".
    static void SetUpTestSuite() {
        service = new local_service::service;
        local_service::service_options options;
        options.test_control = true;
        options.seed_json = R"({"users": [{"user_id": 10001, "passport": "demo", "password": "demo1234",
                                           "nick_name": "演示用户", "wechat": true}]})";
        ASSERT_TRUE(service->start(options));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        // Set before each test because refuses_a_certificate_outside_its_ca points the shared
        // setting at a missing file; without this reset, the tests after it would fail.
        web_browser::set_ca_file(service->ca_file());
        ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
        browser = w.find<web_browser>("webBrowser");
        ASSERT_NE(browser, nullptr);
        browser->set_event_handler(&events);
    }
    void TearDown() override {
        // The handler is detached before the window closes, so no event reaches the recorder
        // during teardown. The recorder is destroyed before the window, because it is declared
        // after it.
        browser->set_event_handler(nullptr);
        w.close(0);
        pump_pending();
    }
    // Builds the sign-in address with fromurl and backurl on the same service. Each call returns
    // the same string, so tests compare against fresh calls.
    std::string login_page() const {
        auto base = service->base_url();
        return base + "/new/v2/wechat/orlo/login.do?channelId=344&fromurl=" + base +
               "/loginServer/thirdLogin&backurl=" + base + "/page/thirdLoginError&self_redirect=true";
    }

    static local_service::service* service;
    sample_window w{"SampleBrowser.xml", "CloudClientThirdLogin"};
    web_browser* browser = nullptr;
    recorder events;
};
local_service::service* browser_test::service = nullptr;

}  // namespace

TEST_F(browser_test, reports_each_address_of_a_redirect_chain_in_order) {
    browser->navigate("about:blank");
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"go about:blank", "done about:blank"}));

    // The sign-in page redirects at once to the web host's thirdLogin address with a token.
    service->control("POST", "/__control/wechat/auto", R"({"passport": "demo"})");
    events.seen.clear();
    browser->navigate(login_page());
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    // Three events: the request for the sign-in page, the request for the redirect target, and the
    // completion of that target. No "done" is recorded for the sign-in page itself.
    ASSERT_EQ(events.seen.size(), 3u);
    EXPECT_EQ(events.seen[0], "go " + login_page());
    auto third = service->base_url() + "/loginServer/thirdLogin?token=";
    EXPECT_EQ(events.seen[1].rfind("go " + third, 0), 0u) << events.seen[1];
    // substr(3) strips "go ", so the completed address must be exactly the redirect target, token
    // included.
    EXPECT_EQ(events.seen[2], "done " + events.seen[1].substr(3));
    EXPECT_EQ(browser->url(), events.seen[1].substr(3));
    EXPECT_NE(browser->page().find("登录成功"), std::string::npos);
    EXPECT_EQ(browser->navigations().size(), 3u);
}

TEST_F(browser_test, follows_a_link_of_the_page) {
    // With an empty body there is no automatic redirect, so the sign-in page itself completes and
    // its links can be followed.
    service->control("POST", "/__control/wechat/auto", R"({})");
    browser->navigate(login_page());
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    EXPECT_EQ(browser->url(), login_page());
    EXPECT_FALSE(browser->follow_link("no_such_link"));
    events.seen.clear();
    ASSERT_TRUE(browser->follow_link("wechat_10001"));
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    EXPECT_EQ(browser->url().rfind(service->base_url() + "/loginServer/thirdLogin?token=", 0), 0u);
}

TEST_F(browser_test, refuses_a_certificate_outside_its_ca) {
    // Without the service's CA its certificate is unknown: an error, no page.
    web_browser::set_ca_file("/nonexistent/ca.pem");
    browser->navigate(service->base_url() + "/help");
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "error"); }));
    // Nothing loaded, so the browser has no current address.
    EXPECT_EQ(browser->url(), "");
    events.seen.clear();
    // An unsupported scheme also ends in an error event.
    browser->navigate("ftp://example.com/file");
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "error"); }));
}

TEST_F(browser_test, allows_only_the_origins_it_was_given) {
    EXPECT_TRUE(browser->allows("http://anything.example/page")) << "no limit before a list is given";
    const std::string own = service->base_url();
    const std::string port = std::to_string(service->port());
    // Listing "not an address" does not make that string allowed; the cases below expect false for
    // it.
    browser->allow_only({own, "https://open.weixin.qq.com", "not an address"});
    // An address is allowed only on an exact scheme, host and port match with a listed origin.
    // Scheme case does not matter, and 443 matches an https origin given without a port.
    // about:blank stays allowed. Plain http, another port, another name for the same host, user
    // info, a backslash trick, a longer host, other schemes and the empty string are all refused.
    const std::pair<std::string, bool> cases[] = {
        {own + "/help", true},
        {"HTTPS://127.0.0.1:" + port + "/x?y#z", true},
        {"https://open.weixin.qq.com/connect/qrconnect?appid=1", true},
        {"https://open.weixin.qq.com:443/", true},
        {"about:blank", true},
        {"http://127.0.0.1:" + port + "/loginServer/thirdLogin?token=t", false},
        {"https://127.0.0.1:" + std::to_string(service->port() + 1) + "/", false},
        {"https://localhost:" + port + "/", false},
        {"http://open.weixin.qq.com/", false},
        {"https://open.weixin.qq.com:8443/", false},
        {"https://open.weixin.qq.com.example.com/", false},
        {"https://user@open.weixin.qq.com/", false},
        {"https://open.weixin.qq.com@example.com/", false},
        {"https://open.weixin.qq.com\\@example.com/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"ftp://open.weixin.qq.com/", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(browser->allows(url), allowed) << url;
}

// The sign-in page redirects to a plain-http page elsewhere, to the service's
// own host over plain http, and to another host name of the same server (whose
// certificate covers it): each is refused before it is fetched and the page
// stays as it was. Then the service's own page loads.
TEST_F(browser_test, refuses_a_redirect_outside_the_allowed_origins_and_keeps_the_page) {
    // A plain-http server that counts its requests; a count of 0 at the end shows that refused
    // addresses were never fetched.
    plain_page foreign;
    const std::string own = service->base_url();
    browser->allow_only({own});
    browser->navigate(own + "/help");
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    // The baseline that each refused redirect must leave untouched.
    const std::string url = browser->url(), page = browser->page();
    ASSERT_EQ(url, own + "/help");

    for (const auto& target : outside_sign_in_targets(foreign, service->port())) {
        SCOPED_TRACE(target);
        service->control("POST", "/__control/wechat/auto",
                         R"({"passport": "demo", "address": ")" + target + "\"}");
        events.seen.clear();
        browser->navigate(login_page());
        // Waiting for either outcome lets a wrongly completed page end the wait and fail the
        // checks below.
        ASSERT_TRUE(pump_until([&] { return ends(events.seen, "error") || ends(events.seen, "done"); }));
        // Only two events: the refused redirect gets an error without a "go" of its own.
        ASSERT_EQ(events.seen.size(), 2u);
        EXPECT_EQ(events.seen[0], "go " + login_page());
        EXPECT_EQ(events.seen[1].rfind("error " + target + "?token=", 0), 0u) << events.seen[1];
        ASSERT_FALSE(browser->refused().empty());
        EXPECT_EQ(browser->refused().back().rfind(target + "?token=", 0), 0u);
        EXPECT_EQ(browser->url(), url);
        EXPECT_EQ(browser->page(), page);
    }
    // An empty body turns the redirect off, so the final sign-in page loads and stays.
    service->control("POST", "/__control/wechat/auto", R"({})");

    // Typed addresses are held to the same rule.
    events.seen.clear();
    browser->navigate(foreign.base_url() + "/typed");
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "error") || ends(events.seen, "done"); }));
    // A typed address outside the list gets an error with no "go" before it.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"error " + foreign.base_url() + "/typed"}));

    events.seen.clear();
    browser->navigate(login_page());
    ASSERT_TRUE(pump_until([&] { return ends(events.seen, "done"); }));
    EXPECT_EQ(browser->url(), login_page());
    EXPECT_EQ(foreign.requests(), 0);
    // Four refusals: the three redirect targets and the typed address.
    EXPECT_EQ(browser->refused().size(), 4u);
}
