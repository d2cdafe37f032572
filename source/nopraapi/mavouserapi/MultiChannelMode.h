// The multicast market-data mode of one user API object: its switch, the handler of what arrives and the
// multicast session, changed only on the object's reactor thread, where the session runs.
#pragma once

#include <memory>
#include <vector>

#include "event/EventHandler.h"

namespace dravo_vbn {
class CMulticastClientApi;
}  // namespace dravo_vbn

class CMDMultiPackageHandler;
class CQrvcUserApiImplBase;

class CMultiChannelMode : public dravo_vbn::CEventHandler {
public:
    // owner outlives the mode; nothing is made until Enable.
    CMultiChannelMode(dravo_vbn::CReactor* reactor, CQrvcUserApiImplBase* owner);
    // On the reactor's thread or once it has stopped: deletes the sessions, then the handlers.
    ~CMultiChannelMode() override;

    // Stores the switch and puts a new handler in place of the old one, also for a session already made.
    void Enable(bool enable);
    // With the switch on, a session on address (a "multi" location, joined at once) replaces the one
    // there was; with it off, nothing. A location the framework cannot serve stops the process.
    void Register(char* address);

    int HandleEvent(int eventId, DWORD value, void* pointer) override;

private:
    static const int EVENT_MULTI_CHANNEL_ENABLE = 0x51081;
    static const int EVENT_MULTI_CHANNEL_REGISTER = 0x51082;
    static const int EVENT_MULTI_CHANNEL_RETIRED = 0x51083;

    // One call's request, on the caller's stack while the sent event waits for the reactor thread.
    struct TChange {
        bool enable;
        const char* address;
        // Made on the reactor thread, so perhaps from a callback of the very session or handler replaced.
        bool fromReactorThread;
    };

    void Send(int eventId, TChange* change);
    void DoEnable(const TChange& change);
    void DoRegister(const TChange& change);
    // What was replaced from the reactor thread may still be on its stack: it is deleted by a later event.
    // Replaced from elsewhere, it is deleted at once.
    void Retire(const TChange& change, std::unique_ptr<CMDMultiPackageHandler> handler,
                std::unique_ptr<dravo_vbn::CMulticastClientApi> client);
    void DeleteRetired();

    CQrvcUserApiImplBase* m_pOwner;
    bool m_bEnabled;
    std::unique_ptr<CMDMultiPackageHandler> m_pHandler;
    std::unique_ptr<dravo_vbn::CMulticastClientApi> m_pClient;
    std::vector<std::unique_ptr<CMDMultiPackageHandler>> m_RetiredHandlers;
    std::vector<std::unique_ptr<dravo_vbn::CMulticastClientApi>> m_RetiredClients;
};
