// The process-wide reactor on which session factories may connect, and the switch that says whether
// factories made from now on use it.
#pragma once

namespace dravo_vbn {

class CSelectReactor;

// Load-time set-up: makes the reactor (not started). Later calls do nothing.
void InitStaticConnectReactor();
// Made on first use; never destroyed.
CSelectReactor* GetStaticConnectReactor();
// Starts the reactor's thread "con" once, however many factories ask.
void StartStaticConnectReactor();

bool IsStaticConnectReactorUsed();
// Prints when the switch changes; with use and bindCpu records a CPU binding for the reactor's thread.
void UseStaticConnectReactor(bool use, bool bindCpu, int cpu);

}  // namespace dravo_vbn
