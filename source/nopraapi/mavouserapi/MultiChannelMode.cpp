#include "nopraapi/mavouserapi/MultiChannelMode.h"

#include "event/Reactor.h"
#include "multinetwork/MulticastClientApi.h"
#include "nopraapi/mavouserapi/MDMultiPackageHandler.h"

using namespace dravo_vbn;

namespace {

// The session's own topic is not used: each package names its topic in its request id.
const int kSessionTopic = 0;

}  // namespace

CMultiChannelMode::CMultiChannelMode(CReactor* reactor, CQrvcUserApiImplBase* owner)
    : CEventHandler(reactor), m_pOwner(owner), m_bEnabled(false) {}

CMultiChannelMode::~CMultiChannelMode() {
    // The sessions first: they report to the handlers.
    m_pClient.reset();
    m_RetiredClients.clear();
}

void CMultiChannelMode::Enable(bool enable) {
    TChange change = {enable, nullptr, false};
    Send(EVENT_MULTI_CHANNEL_ENABLE, &change);
}

void CMultiChannelMode::Register(char* address) {
    TChange change = {false, address, false};
    Send(EVENT_MULTI_CHANNEL_REGISTER, &change);
}

// Sent, not done here: on another thread the reactor may be handing the session a datagram right now. A
// sent event runs on the reactor's thread, or at once while the reactor is not running.
void CMultiChannelMode::Send(int eventId, TChange* change) {
    change->fromReactorThread = GetReactor()->IsCurrentThread();
    SendEvent(eventId, 0, change);
}

int CMultiChannelMode::HandleEvent(int eventId, DWORD /*value*/, void* pointer) {
    switch (eventId) {
        case EVENT_MULTI_CHANNEL_ENABLE:
            DoEnable(*static_cast<const TChange*>(pointer));
            break;
        case EVENT_MULTI_CHANNEL_REGISTER:
            DoRegister(*static_cast<const TChange*>(pointer));
            break;
        case EVENT_MULTI_CHANNEL_RETIRED:
            DeleteRetired();
            break;
        default:
            break;
    }
    return 0;
}

void CMultiChannelMode::DoEnable(const TChange& change) {
    m_bEnabled = change.enable;
    std::unique_ptr<CMDMultiPackageHandler> old(std::move(m_pHandler));
    m_pHandler.reset(new CMDMultiPackageHandler(m_pOwner));
    if (m_pClient != nullptr) {
        m_pClient->RegisterCallback(m_pHandler.get());
    }
    Retire(change, std::move(old), nullptr);
}

void CMultiChannelMode::DoRegister(const TChange& change) {
    if (!m_bEnabled) {
        return;
    }
    // The old session goes first, so that the new one may take the same port and group.
    std::unique_ptr<CMulticastClientApi> old(std::move(m_pClient));
    if (old != nullptr) {
        old->RegisterCallback(nullptr);
    }
    Retire(change, nullptr, std::move(old));
    m_pClient.reset(CreateMulticastClientApi(GetReactor(), change.address, kSessionTopic,
                                             CMDMultiPackageHandler::kCycleMs));
    if (m_pClient != nullptr) {
        m_pClient->RegisterCallback(m_pHandler.get());
    }
}

void CMultiChannelMode::Retire(const TChange& change, std::unique_ptr<CMDMultiPackageHandler> handler,
                               std::unique_ptr<CMulticastClientApi> client) {
    if (!change.fromReactorThread) {
        // Nothing of theirs can be running: they are deleted on return.
        return;
    }
    if (handler != nullptr) {
        m_RetiredHandlers.push_back(std::move(handler));
    }
    if (client != nullptr) {
        m_RetiredClients.push_back(std::move(client));
    }
    // Should the queue be full, they go with a later retirement or with the mode.
    PostEvent(EVENT_MULTI_CHANNEL_RETIRED, 0, nullptr);
}

void CMultiChannelMode::DeleteRetired() {
    m_RetiredClients.clear();
    m_RetiredHandlers.clear();
}
