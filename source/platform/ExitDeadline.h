// The one deadline of the library's waits at exit, counted from the exit's start, so that a thread one exit
// handler gave up is waited for no more by a later one and the exit ends within its bound.
#pragma once

#include <chrono>

namespace dravo_vbn {

class CExitDeadline {
public:
    // The whole of the library's waits at exit: a few seconds for a callback under way, then ten more for a
    // thread at work in the library's own code, which may be inside the TLS library.
    static const int kBoundMs = 14000;

    // At the start of each of the library's exit handlers. The first one's moment is the exit's start, or
    // the start of a wait of the TLS library's clean-up that ended just before it, giving a thread up: the
    // application may call the clean-up from an exit handler of its own that runs before the library's.
    static void Begin();
    static bool Begun();
    // What is left of boundMs counted from the exit's start, from 0 to boundMs; boundMs before the exit.
    static int LeftMs(int boundMs);
    // A wait of the TLS library's clean-up, from start until now, before the exit began, that gave up a
    // thread still inside.
    static void CleanUpGaveUp(std::chrono::steady_clock::time_point start);
    // In a forked child, whose exit is its own.
    static void ForgetInChild();
};

}  // namespace dravo_vbn
