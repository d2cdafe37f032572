// The reactor whose wait watches up to 64 read and 64 write sockets for 10 ms per cycle.
#pragma once

#include "event/Reactor.h"
#include "platform/PollSet.h"

namespace dravo_vbn {

class CSelectReactor : public CReactor {
public:
    explicit CSelectReactor(bool pollingMode = false);

    void DispatchIOs() override;

private:
    bool m_bPolling;
    CPollSet m_pollSet;
};

}  // namespace dravo_vbn
