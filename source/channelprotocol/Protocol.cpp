#include "channelprotocol/Protocol.h"

#include <algorithm>

#include "channelprotocol/Session.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"

namespace dravo_vbn {

CProtocol::CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage, CPackage* sendPackage)
    : CEventHandler(reactor),
      m_pRecvPackage(recvPackage),
      m_pSendPackage(sendPackage),
      m_pFirstUpper(nullptr),
      m_pNextUpper(nullptr),
      m_nHeaderReserve(headerReserve),
      m_nActiveId(0),
      m_pDefaultCallback(nullptr),
      m_pSession(nullptr) {}

CProtocol::~CProtocol() {}

void CProtocol::AttachLower(CProtocol* lower, int activeId) {
    m_nActiveId = activeId;
    m_nHeaderReserve += lower->m_nHeaderReserve;
    if (std::find(m_lowers.begin(), m_lowers.end(), lower) != m_lowers.end()) {
        return;
    }
    m_lowers.push_back(lower);
    CProtocol** link = &lower->m_pFirstUpper;
    while (*link != nullptr) {
        link = &(*link)->m_pNextUpper;
    }
    *link = this;
    m_pNextUpper = nullptr;
}

void CProtocol::DetachLower(CProtocol* lower) {
    std::vector<CProtocol*>::iterator it = std::find(m_lowers.begin(), m_lowers.end(), lower);
    if (it == m_lowers.end()) {
        return;
    }
    m_lowers.erase(it);
    for (CProtocol** link = &lower->m_pFirstUpper; *link != nullptr; link = &(*link)->m_pNextUpper) {
        if (*link == this) {
            *link = m_pNextUpper;
            m_pNextUpper = nullptr;
            break;
        }
    }
}

int CProtocol::HandlePackage(CPackage* package, CProtocol* /*from*/) {
    int result = 0;
    while (package->Length() > 0) {
        // Once the loop was asked to stop, nothing more is handed up: the stop waits for no more than the
        // package in progress, and no callback follows it.
        if (GetReactor()->IsStopping()) {
            return result;
        }
        // The lower layer holds the bytes for the whole call: a view takes no hold of its own.
        m_pRecvPackage->ViewPackage(package);
        const int len = m_pRecvPackage->ValidPackage();
        if (len == -1) {
            m_pRecvPackage->Release();
            return result;
        }
        if (len < -1) {
            m_pRecvPackage->Release();
            OnRecvErrorPackage(package);
            return len;
        }
        result = Pop(m_pRecvPackage.get());
        m_pRecvPackage->Release();
        if (result < 0) {
            return result;
        }
        if (package->Pop(len) == nullptr) {
            OnRecvErrorPackage(package);
            g_EventMonitor.Report(LOG_CRITICAL, "protocol",
                                  "CProtocol::%s, Package pop failed, handle error package, len[%d], "
                                  "PackageLen[%d] !",
                                  "dravo_vbn::CProtocol::HandlePackage", len, package->Length());
            return -2;
        }
    }
    return result;
}

int CProtocol::Pop(CPackage* package) {
    // The id is read only when there is an upper layer to compare it with.
    if (m_pFirstUpper != nullptr) {
        const int id = package->GetActiveID();
        for (CProtocol* upper = m_pFirstUpper; upper != nullptr; upper = upper->m_pNextUpper) {
            if (upper->m_nActiveId == id) {
                package->Pop(package->GetHeaderLength());
                return upper->HandlePackage(package, this);
            }
        }
    }
    if (m_pDefaultCallback != nullptr) {
        return m_pDefaultCallback->HandlePackage(package, this);
    }
    return 0;
}

int CProtocol::Send(CPackage* package, CProtocol* upper) {
    const int result = MakePackage(package, upper);
    if (result < 0) {
        return result;
    }
    // Every lower still gets the package; the first failure among them goes back to the sender, so that a
    // failed datagram send is not taken for a sent one.
    int failure = 0;
    for (CProtocol* lower : m_lowers) {
        const int pushed = lower->Push(package, this);
        if (pushed < 0 && failure == 0) {
            failure = pushed;
        }
    }
    return failure;
}

int CProtocol::OnRecvErrorPackage(CPackage* /*package*/) {
    return 0;
}

int CProtocol::Push(CPackage* package, CProtocol* upper) {
    return Send(package, upper);
}

int CProtocol::MakePackage(CPackage* package, CProtocol* /*upper*/) {
    return package->MakePackage();
}

void CProtocol::SendSessionEvent(int eventId, DWORD value) {
    if (m_pSession != nullptr) {
        m_pReactor->SendEvent(m_pSession, eventId, value, this);
    }
}

}  // namespace dravo_vbn
