// Gives the test binary its own application-data folder before any test asks
// for the data folder, which the process then keeps.
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using test_support::temp_folder;

class data_home_environment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<temp_folder>();
        setenv("XDG_DATA_HOME", home_->path.c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<temp_folder> home_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new data_home_environment);

}  // namespace
