// The QR listener against a small scripted HTTP server and a stand-in login window.
#include "api/qr_status_listener.h"

#include "api_test_support.h"
#include "messages/qr_status_listener.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>

namespace {

using namespace std::chrono_literals;

// Serves the long poll: answers from a script per code; without a scripted
// answer the request is held until the server ends.
class poll_server {
public:
    struct seen {
        std::string code;
        bool has_status;
        std::string status;
        size_t user_agents;
        std::string user_agent;
    };

    poll_server() {
        server.Get(
            "/loginServer/getQRCodeInfoDelay", [this](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock<std::mutex> guard(mutex);
                requests.push_back({req.get_param_value("code"), req.has_param("status"),
                                    req.get_param_value("status"), req.get_header_value_count("User-Agent"),
                                    req.get_header_value("User-Agent")});
                cv.notify_all();
                auto& mine = answers[req.get_param_value("code")];
                cv.wait(guard, [&] { return !mine.empty() || closing; });
                if (closing) {
                    res.status = 503;
                    return;
                }
                auto [status, body] = mine.front();
                mine.pop_front();
                res.status = status;
                res.set_content(body, "application/json");
            });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~poll_server() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            closing = true;
        }
        cv.notify_all();
        server.stop();
        thread.join();
    }

    void answer(const std::string& code, int status, std::string body) {
        std::lock_guard<std::mutex> guard(mutex);
        answers[code].emplace_back(status, std::move(body));
        cv.notify_all();
    }
    // Waits until count requests have come; false on a hang.
    bool wait_requests(size_t count) {
        std::unique_lock<std::mutex> guard(mutex);
        return cv.wait_for(guard, test_support::wait_limit(), [&] { return requests.size() >= count; });
    }
    std::vector<seen> taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return requests;
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(port); }

private:
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::deque<std::pair<int, std::string>>> answers;
    std::vector<seen> requests;
    bool closing = false;
};

class QrStatusListener : public ::testing::Test {
protected:
    QrStatusListener() {
        qr_status_listener_config config;
        config.api_host = server.host();
        config.identity = {"0123456789abcdef0123456789abcdef", "secret-key", "dev;pc;host os", "pc"};
        config.client_token = "01234567-89AB-CDEF-0123-456789ABCDEF";
        config.retry_pause = 10min;  // a failed exchange is never retried within a test
        listener = std::make_unique<qr_status_listener>(config);
    }

    void listen(const char* param) {
        Json::Value message;
        message["msg"] = qr_status_listener_msg::listen;
        message["param"] = json_parse(param);
        listener->on_message(json_write_styled(message));
    }

    poll_server server;
    fake_login_window window;
    std::unique_ptr<qr_status_listener> listener;
};

}  // namespace

TEST_F(QrStatusListener, CarriesTheLastStatusAndHandsEveryAnswerOver) {
    listen(R"({"operate":"start","code":"00123"})");
    server.answer("123", 200, R"({"code":"10411","message":"wait","data":{}})");
    EXPECT_EQ(window.wait_answer(), json_parse(R"({"code":"10411","message":"wait","data":{}})"));
    server.answer("123", 200, R"({"code":10412})");
    EXPECT_EQ(window.wait_answer(), json_parse(R"({"code":10412})"));
    server.answer("123", 200, "not json");
    window.wait_answer();
    ASSERT_TRUE(server.wait_requests(4));
    listener->stop_poller();

    const auto seen = server.taken();
    EXPECT_FALSE(seen[0].has_status);
    EXPECT_TRUE(seen[1].has_status);
    EXPECT_EQ(seen[1].status, "10411");
    EXPECT_FALSE(seen[2].has_status);  // a numeric code is no status
    EXPECT_FALSE(seen[3].has_status);
    for (const auto& s : seen) {
        EXPECT_EQ(s.code, "123");
        EXPECT_EQ(s.user_agents, 1u);
        EXPECT_EQ(s.user_agent, "curl/01234567-89AB-CDEF-0123-456789ABCDEF");
    }
}

TEST_F(QrStatusListener, StopEndsAHeldLongPollAndNothingFollows) {
    listen(R"({"operate":"start","code":"7"})");
    ASSERT_TRUE(server.wait_requests(1));
    EXPECT_TRUE(listener->polling());
    listen(R"({"operate":"stop"})");  // returns only when the poll thread has ended
    EXPECT_FALSE(listener->polling());
    server.answer("7", 200, R"({"code":"10413"})");
    EXPECT_EQ(window.pending(), 0u);
    EXPECT_EQ(server.taken().size(), 1u);
}

TEST_F(QrStatusListener, IgnoresStartsWithoutAUsableCode) {
    for (const char* param :
         {R"({"operate":"start","code":"0"})", R"({"operate":"start","code":123})", R"({"operate":"start"})",
          R"({"operate":"start","code":"abc"})", R"({"operate":"Start","code":"5"})", "{}", "[1]"}) {
        listen(param);
        EXPECT_FALSE(listener->polling()) << param;
    }
    // A running poll goes on after such a start.
    listen(R"({"operate":"start","code":"9"})");
    ASSERT_TRUE(server.wait_requests(1));
    listen(R"({"operate":"start","code":"0"})");
    EXPECT_TRUE(listener->polling());
    listen(R"({"operate":"restart"})");
    EXPECT_TRUE(listener->polling());
}

TEST_F(QrStatusListener, ASecondStartEndsTheFirstPoll) {
    listen(R"({"operate":"start","code":"1"})");
    ASSERT_TRUE(server.wait_requests(1));
    listen(R"({"operate":"start","code":"2"})");
    ASSERT_TRUE(server.wait_requests(2));
    server.answer("2", 200, R"({"code":"10411","data":{"n":2}})");
    EXPECT_EQ(window.wait_answer(), json_parse(R"({"code":"10411","data":{"n":2}})"));
    listener->stop_poller();
    const auto seen = server.taken();
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].code, "2");
}

TEST_F(QrStatusListener, AFailedExchangeIsNotHandedOverAndIsAskedAgainAfterThePause) {
    // Without a pause the next request follows the failed one at once: what
    // the failed one handed over would be queued before the next answer.
    qr_status_listener_config config;
    config.api_host = server.host();
    config.identity = {"0123456789abcdef0123456789abcdef", "secret-key", "dev;pc;host os", "pc"};
    config.client_token = "01234567-89AB-CDEF-0123-456789ABCDEF";
    config.retry_pause = 0ms;
    listener.reset();  // one listener by that name at a time
    listener = std::make_unique<qr_status_listener>(config);
    listen(R"({"operate":"start","code":"4294967296"})");  // too large: the largest code
    server.answer("4294967295", 500, "{}");
    server.answer("4294967295", 200, R"({"code":"10411"})");
    EXPECT_EQ(window.wait_answer(), json_parse(R"({"code":"10411"})"));
    listener->stop_poller();
    const auto seen = server.taken();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, "4294967295");
    EXPECT_FALSE(seen[1].has_status) << "a failed exchange leaves the status as it was";
    EXPECT_EQ(window.pending(), 0u);
}

TEST_F(QrStatusListener, AStopEndsThePauseAfterAFailedExchange) {
    // The pause is ten minutes here: the stop ends it (or the exchange under
    // way), and nothing is asked again nor handed over.
    listen(R"({"operate":"start","code":"4294967295"})");
    server.answer("4294967295", 500, "{}");
    ASSERT_TRUE(server.wait_requests(1));
    listener->stop_poller();
    EXPECT_EQ(server.taken().size(), 1u);
    EXPECT_EQ(window.pending(), 0u);
}

// The code is read as the client's 32-bit conversion reads any number: a sign
// wraps in 32 bits, it does not saturate.
TEST_F(QrStatusListener, ReadsTheCodeWithTheThirtyTwoBitConversion) {
    listen(R"({"operate":"start","code":" -5"})");
    ASSERT_TRUE(server.wait_requests(1));
    listener->stop_poller();
    EXPECT_EQ(server.taken()[0].code, "4294967291");
}
