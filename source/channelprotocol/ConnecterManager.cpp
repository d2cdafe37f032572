#include "channelprotocol/ConnecterManager.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "network/NetworkFactory.h"

namespace dravo_vbn {

CConnecterManager::CConnecterManager(CReactor* connectReactor, CEventHandler* owner)
    : CEventHandler(connectReactor), m_pOwner(owner), m_nPosition(-1) {}

void CConnecterManager::AddConnecter(CConnecter* entry) {
    m_Connecters.emplace_back(entry);
}

int CConnecterManager::ConnectNext() {
    const int count = GetCount();
    for (int position = m_nPosition + 1; position < count; position++) {
        m_nPosition = position;
        CConnecter* entry = m_Connecters[position].get();
        if (entry->GetChannel() == nullptr) {
            PostEvent(EVENT_CONNECT_REQUEST, 0, entry);
            return position;
        }
    }
    m_nPosition = -1;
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
    const int count = GetCount();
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
    const int position = m_nPosition;
    if (position >= 0 && position < GetCount()) {
        m_Connecters[position]->SetChannel(channel);
    }
}

void CConnecterManager::OnChannelLost(CChannel* channel) {
    for (const std::unique_ptr<CConnecter>& entry : m_Connecters) {
        if (entry->GetChannel() == channel) {
            entry->SetChannel(nullptr);
        }
    }
    m_pOwner->PostEvent(EVENT_CONNECT_RETRY, 0, this);
}

void CConnecterManager::Clear() {
    m_Connecters.clear();
    m_nPosition = -1;
}

bool CConnecterManager::IsListed(const CConnecter* entry) const {
    for (const std::unique_ptr<CConnecter>& listed : m_Connecters) {
        if (listed.get() == entry) {
            return true;
        }
    }
    return false;
}

int CConnecterManager::HandleEvent(int eventId, DWORD /*value*/, void* pointer) {
    if (eventId != EVENT_CONNECT_REQUEST) {
        return 0;
    }
    CConnecter* entry = static_cast<CConnecter*>(pointer);
    // The list may have been cleared since the request was posted.
    if (!IsListed(entry)) {
        return 0;
    }
    CServiceName* name = entry->GetServiceName();
    CChannel* channel = GetNetworkFactory()->Connect(name);
    if (channel != nullptr) {
        g_EventMonitor.Report(LOG_INFO, "Connect", "Connect to %s:%d", name->m_Host, name->m_Port);
    } else {
        g_EventMonitor.Report(LOG_INFO, "Connect", "Connect to %s:%d Error", name->m_Host, name->m_Port);
    }
    m_pOwner->PostEvent(EVENT_CONNECT_DONE, entry->GetTag(), channel);
    return 0;
}

}  // namespace dravo_vbn
