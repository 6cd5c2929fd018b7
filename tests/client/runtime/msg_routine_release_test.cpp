#include "runtime/msg_routine.h"

#include <gtest/gtest.h>

namespace {

class quiet_client : public msg_routine_client {
public:
    quiet_client() : msg_routine_client("after_release") { start(); }
    ~quiet_client() override { stop(); }

protected:
    void on_message(const std::string&) override {}
};

}  // namespace

// Release ends the router for the rest of the process, so this runs alone.
TEST(MsgRoutineServer, AfterReleaseNoRouterAndClientsAreInert) {
    ASSERT_NE(msg_routine_server::instance(), nullptr);
    msg_routine_server::release();
    EXPECT_EQ(msg_routine_server::instance(), nullptr);

    quiet_client client;
    Json::Value message;
    message["msg"] = "x";
    client.post_message("after_release", message);
    EXPECT_EQ(message["msg"], "x");  // no router: the message is left as it was

    std::string reply = "old";
    EXPECT_FALSE(send_and_wait(message, reply, "after_release"));
    EXPECT_EQ(reply, "");
}
