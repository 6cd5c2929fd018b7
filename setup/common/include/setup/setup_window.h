// The shape the installer's and the uninstaller's windows share: the layout
// from the program's skin archive, a progress timer, one worker thread that
// the window waits for, and the program's end when the window goes.
#pragma once

#include "uikit/window.h"

#include <memory>
#include <string>
#include <thread>

// The timer that drives both programs' progress bars.
inline constexpr unsigned IDT_PROGRESS = 1002;

class CSetupWindowBase : public uikit::window {
public:
    ~CSetupWindowBase() override;
    std::string skin_folder() const override { return {}; }
    std::shared_ptr<uikit::skin_source> skin() const override;
    // The program ends with its window.
    void on_final_message() override;

protected:
    // Runs `work` on the window's worker thread.
    template <typename Work>
    void start_worker(Work work) {
        worker_ = std::thread(std::move(work));
    }
    // Waits for the worker; true when one had been started.
    bool join_worker();

private:
    std::thread worker_;
};
