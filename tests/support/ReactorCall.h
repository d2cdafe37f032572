// Test helper: runs a function on a reactor's thread and waits for it.
#pragma once

#include <functional>

#include "event/EventHandler.h"

namespace dravo_vbn {
namespace test {

class CReactorCall : public CEventHandler {
public:
    explicit CReactorCall(CReactor* reactor) : CEventHandler(reactor) {}

    void Run(std::function<void()> work) {
        m_work = std::move(work);
        SendEvent(kRunEvent, 0, nullptr);
    }

    int HandleEvent(int eventId, DWORD, void*) override {
        if (eventId == kRunEvent) {
            m_work();
        }
        return 0;
    }

private:
    static const int kRunEvent = 0x7e57;
    std::function<void()> m_work;
};

}  // namespace test
}  // namespace dravo_vbn
