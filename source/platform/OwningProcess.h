// The process an object was made in, so that a child made by fork can tell that its copy is not its own.
#pragma once

#include <sys/types.h>

namespace dravo_vbn {

// A forked child gets a copy of the object's memory and descriptors but none of its threads, and locks the
// parent's threads held at the fork stay held in the copy: the child must leave the object alone.
class COwningProcess {
public:
    COwningProcess();

    // False in a child forked from the process that made the object.
    bool IsCurrent() const;

private:
    const pid_t m_Pid;
};

}  // namespace dravo_vbn
