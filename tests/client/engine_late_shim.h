// An engine late to let go of the file of a download it was asked to stop
// (engine_late_shim.cpp), for a test that runs the engine in its own process
// and links the shim in.
#pragma once

#include <chrono>

namespace engine_late_shim {

// From now on each stopped download's file is let go of so much later; 0 ends it.
void set_delay(std::chrono::milliseconds delay);
// How many stopped downloads' letting go was held back so far.
int held_back();

}  // namespace engine_late_shim
