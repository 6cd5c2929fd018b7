// The tests' one way to wait: for the event itself, never for a stretch of time.
//
//   ASSERT_TRUE(test_support::eventually([&] { return rows() == 3; }));
//
// A wait ends as soon as its condition holds; its time-out only ends a hang,
// so a loaded or slow machine never fails a test that would pass on a quiet one.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// How long any wait of the tests may last: 120 s, or the whole seconds in
// VELTRA_TEST_WAIT_SECONDS (for runs that are slow throughout, such as the
// sanitizer builds).
std::chrono::milliseconds wait_limit();
int wait_limit_ms();

// Checks the condition until it holds; false once wait_limit() has passed.
// Between two checks it pauses for a few milliseconds, or runs `between`
// instead (a thread that must keep its own work going while it waits, such as
// a benchmark's UI thread, passes its pump).
bool eventually(const std::function<bool()>& condition, const std::function<void()>& between = {});

}  // namespace test_support
