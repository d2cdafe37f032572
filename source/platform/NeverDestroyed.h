// Storage for a process-wide object that the library's threads may still use while the process exits.
#pragma once

#include <utility>

namespace dravo_vbn {

// The object is made in place (at compile time when its constructor allows, so that it is there before any
// load-time code runs) and never destroyed: an application may exit, or return from main, with API objects
// still running, and exit-time destruction must not pull the object from under their threads. What it
// holds stays reachable until the process ends.
template <class T>
class CNeverDestroyed {
public:
    template <class... Args>
    constexpr explicit CNeverDestroyed(Args&&... args) : m_Object(std::forward<Args>(args)...) {}
    // Leaves the object alone: that is the point.
    ~CNeverDestroyed() {}
    CNeverDestroyed(const CNeverDestroyed&) = delete;
    CNeverDestroyed& operator=(const CNeverDestroyed&) = delete;

    constexpr T& Get() { return m_Object; }

private:
    union {
        T m_Object;
    };
};

}  // namespace dravo_vbn
