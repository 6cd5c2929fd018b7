// Gives the test binary one headless kit for all its tests; the test thread is
// the kit's UI thread.
#include "uikit/app.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class kit_environment : public ::testing::Environment {
public:
    void SetUp() override { kit_ = std::make_unique<uikit::kit>(uikit::host_kind::headless); }
    void TearDown() override { kit_.reset(); }

private:
    std::unique_ptr<uikit::kit> kit_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new kit_environment);

}  // namespace
