#include "channelprotocol/ConnecterManager.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "network/NetworkFactory.h"
#include "platform/ThreadStop.h"

namespace dravo_vbn {

CConnecterManager::CConnecterManager(CReactor* connectReactor, CEventHandler* owner)
    : CEventHandler(connectReactor), m_pOwner(owner), m_nPosition(-1) {}

CConnecterManager::~CConnecterManager() {
    // Before the members go: the connect reactor may be another thread, handling a request of ours now.
    Detach();
}

void CConnecterManager::AddConnecter(CConnecter* entry) {
    std::lock_guard<std::mutex> guard(m_ListLock);
    m_Connecters.emplace_back(entry);
}

int CConnecterManager::GetCount() const {
    std::lock_guard<std::mutex> guard(m_ListLock);
    return static_cast<int>(m_Connecters.size());
}

int CConnecterManager::ConnectNext() {
    {
        std::lock_guard<std::mutex> guard(m_ListLock);
        const int count = static_cast<int>(m_Connecters.size());
        for (int position = m_nPosition + 1; position < count; position++) {
            m_nPosition = position;
            CConnecter* entry = m_Connecters[position].get();
            if (entry->GetChannel() == nullptr) {
                PostEvent(EVENT_CONNECT_REQUEST, 0, entry);
                return position;
            }
        }
        m_nPosition = -1;
    }
    m_pOwner->SendEvent(EVENT_CONNECT_RETRY, 0, this);
    return -1;
}

int CConnecterManager::StartConnect(bool random) {
    if (random) {
        RotateRandomly();
    }
    m_nPosition = -1;
    return ConnectNext();
}

void CConnecterManager::RotateRandomly() {
    std::lock_guard<std::mutex> guard(m_ListLock);
    const int count = static_cast<int>(m_Connecters.size());
    if (count == 0) {
        return;
    }
    // Seeded with the second, as passes started within the same second are meant to rotate alike;
    // a generator of our own leaves the host program's rand() alone.
    std::minstd_rand generator(static_cast<unsigned>(time(nullptr)));
    const int places = static_cast<int>(generator() % static_cast<unsigned>(count));
    std::rotate(m_Connecters.begin(), m_Connecters.end() - places, m_Connecters.end());
}

void CConnecterManager::SetChannel(CChannel* channel) {
    std::lock_guard<std::mutex> guard(m_ListLock);
    const int position = m_nPosition;
    if (position >= 0 && position < static_cast<int>(m_Connecters.size())) {
        m_Connecters[position]->SetChannel(channel);
    }
}

void CConnecterManager::OnChannelLost(CChannel* channel) {
    {
        std::lock_guard<std::mutex> guard(m_ListLock);
        for (const std::shared_ptr<CConnecter>& entry : m_Connecters) {
            if (entry->GetChannel() == channel) {
                entry->SetChannel(nullptr);
            }
        }
    }
    m_pOwner->PostEvent(EVENT_CONNECT_RETRY, 0, this);
}

void CConnecterManager::Clear() {
    std::lock_guard<std::mutex> guard(m_ListLock);
    m_Connecters.clear();
    m_nPosition = -1;
}

std::shared_ptr<CConnecter> CConnecterManager::FindListed(const CConnecter* entry) const {
    std::lock_guard<std::mutex> guard(m_ListLock);
    for (const std::shared_ptr<CConnecter>& listed : m_Connecters) {
        if (listed.get() == entry) {
            return listed;
        }
    }
    return nullptr;
}

// A front that cannot be reached is retried for as long as the process lives, whatever the cause (a refusal,
// no answer, a failed handshake, a host that does not resolve, no descriptor free): the application is told
// of the first failure of an outage, and later ones only reach the reports, so that a long outage does not
// flood the output. A connect that a stop of the loop cut short is no failure of the front.
void CConnecterManager::TellFault(CConnecter* entry, const TConnectFault& fault) {
    if (fault.call == nullptr || entry->IsFaultTold() || IsThreadStopRequested()) {
        return;
    }
    entry->SetFaultTold(true);
    PrintAndReport(LOG_WARNING, "Connect", "Warning: ", "connect to %s failed: %s: %s",
                   entry->GetServiceName()->m_Location, fault.call, fault.reason);
}

int CConnecterManager::HandleEvent(int eventId, DWORD /*value*/, void* pointer) {
    if (eventId != EVENT_CONNECT_REQUEST) {
        return 0;
    }
    // The list may have been cleared since the request was posted; a copy keeps the entry alive while the
    // connect blocks, should it be cleared meanwhile.
    const std::shared_ptr<CConnecter> entry = FindListed(static_cast<CConnecter*>(pointer));
    if (entry == nullptr) {
        return 0;
    }
    CServiceName* name = entry->GetServiceName();
    TConnectFault fault;
    CChannel* channel = GetNetworkFactory()->Connect(name, &fault);
    if (channel != nullptr) {
        g_EventMonitor.Report(LOG_INFO, "Connect", "Connect to %s:%d", name->m_Host, name->m_Port);
        entry->SetFaultTold(false);
    } else {
        g_EventMonitor.Report(LOG_INFO, "Connect", "Connect to %s:%d Error", name->m_Host, name->m_Port);
        TellFault(entry.get(), fault);
    }
    m_pOwner->PostEvent(EVENT_CONNECT_DONE, entry->GetTag(), channel);
    return 0;
}

}  // namespace dravo_vbn
