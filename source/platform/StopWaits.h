// What a fatal stop gives the library's side work before the process ends, so that a stop loses no more of
// it than exit does.
#pragma once

namespace dravo_vbn {

// wait runs on the stopping thread at every fatal stop, and must return within its own bound whatever the
// other threads hold. Only a few can be added; one more than that is said in a line and not run.
void AddStopWait(void (*wait)());
// Runs every wait added, in the order they were added.
void RunStopWaits();

}  // namespace dravo_vbn
