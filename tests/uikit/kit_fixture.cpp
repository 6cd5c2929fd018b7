#include "kit_fixture.h"

#include <cstdlib>

#include "uikit/control.h"

namespace {
class kit_environment : public ::testing::Environment {
public:
    void SetUp() override { kit_ = std::make_unique<uikit::kit>(uikit::host_kind::headless); }
    void TearDown() override { kit_.reset(); }

private:
    std::unique_ptr<uikit::kit> kit_;
};
const auto* registered = ::testing::AddGlobalTestEnvironment(new kit_environment);
}  // namespace

std::string sample_skins() {
    const char* dir = std::getenv("VELTRA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/uikit/tests/skins";
}

sample_window::sample_window(std::string skin_file, std::string class_name)
    : skin_file_(std::move(skin_file)), class_name_(std::move(class_name)) {}

std::shared_ptr<uikit::skin_source> sample_window::skin() const {
    return source ? source : uikit::folder_skin_source(sample_skins());
}

void sample_window::init_window() {
    ++init_calls;
}

void sample_window::on_final_message() {
    ++final_calls;
    final_on_ui_thread = uikit::is_ui_thread();
}

void sample_window::notify(uikit::notification& n) {
    {
        std::lock_guard g(mutex_);
        seen_.push_back(n.type + ":" + (n.sender ? n.sender->name() : std::string()));
    }
    if (on_notify) on_notify(n);
}

bool sample_window::handle_custom_message(uikit::message& m) {
    return on_message ? on_message(m) : false;
}

std::vector<std::string> sample_window::seen() const {
    std::lock_guard g(mutex_);
    return seen_;
}
