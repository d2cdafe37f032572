#include "nopraapi/mavouserapi/NsSessionFactory.h"

#include <cstdio>
#include <cstring>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "nopraapi/mavouserapi/NsProtocol.h"
#include "nopraapi/mavouserapi/NsSession.h"
#include "platform/ByteOrder.h"

using namespace dravo_vbn;

namespace {

// No operation names the application; the request carries this one.
const char kApplicationName[] = "Nopra API";
const int kDefaultNsReplyTimeoutMs = 5000;

bool AsksNameServerFirst(const std::string& apiName) {
    return apiName == "TraderApi" || apiName == "QryApi" || apiName == "MduserApi";
}

// Each text of the request: its length with the NUL in a four-byte word, then the text and the NUL.
void PutText(std::string* request, const char* text) {
    const size_t length = strlen(text) + 1;
    char word[4];
    StoreU32BE(word, static_cast<uint32_t>(length));
    request->append(word, sizeof word);
    request->append(text, length);
}

}  // namespace

CNsSessionFactory::CNsSessionFactory(CReactor* reactor, int maxSessions, const char* apiName)
    : CSessionFactory(reactor, maxSessions),
      m_nNsReplyTimeout(kDefaultNsReplyTimeoutMs),
      m_pNsConnecterManager(new CConnecterManager(GetConnectReactor(), this)),
      m_pNsSession(nullptr),
      m_pEndingNsSession(nullptr),
      m_bNsMode(false),
      m_ApiName(apiName != nullptr ? apiName : "") {
    SetRandomConnect(false);
}

CNsSessionFactory::~CNsSessionFactory() {
    delete m_pNsSession;
    delete m_pEndingNsSession;
}

const char* CNsSessionFactory::KindWord() const {
    if (m_ApiName == "TraderApi") {
        return "trade";
    }
    if (m_ApiName == "QryApi") {
        return "qry";
    }
    if (m_ApiName == "MduserApi") {
        return "md";
    }
    return "";
}

std::string CNsSessionFactory::LayOutRequest(const char* userInfo) const {
    std::string request;
    char magic[sizeof NS_REQUEST_MAGIC];
    StoreU32BE(magic, NS_REQUEST_MAGIC);
    request.append(magic, sizeof magic);
    PutText(&request, kApplicationName);
    PutText(&request, userInfo);
    PutText(&request, KindWord());
    return request;
}

size_t CNsSessionFactory::MaxUserInfoLength() const {
    // Each byte of user information lengthens the request by one.
    return CChannelProtocol::kSendCacheNodeSize - LayOutRequest("").size();
}

void CNsSessionFactory::RegisterNameServer(const char* address, const char* userInfo, DWORD tag) {
    // The address first: a malformed one stops the process whatever the user information.
    std::unique_ptr<CConnecter> connecter(new CConnecter(address, tag));
    const size_t userInfoLength = userInfo != nullptr ? strlen(userInfo) : 0;
    const size_t limit = MaxUserInfoLength();
    if (userInfoLength > limit) {
        // Registered, it would make a request that never leaves: no name server answers, and no reply
        // ever lists a front.
        PrintAndReport(
            LOG_WARNING, "Connect", "",
            "RegisterNameServer: user information of %zu bytes is longer than the %zu a name-server "
            "request carries; name server [%s] not registered",
            userInfoLength, limit, address);
        return;
    }
    m_pNsConnecterManager->AddConnecter(connecter.release());
    {
        std::lock_guard<std::mutex> guard(m_UserInfoLock);
        m_UserInfo = userInfo != nullptr ? userInfo : "";
    }
    if (AsksNameServerFirst(m_ApiName)) {
        // The mode is the reactor thread's: a connect under way there ends as the connect it began as.
        PostEvent(EVENT_NAME_SERVER_MODE, 0, nullptr);
    }
}

void CNsSessionFactory::OnTimer(int timerId) {
    // One pass at a time, over either list: the end of the one under way asks for the next. A front pass
    // under way is the base's to see.
    const bool nsPassUnderWay = m_pNsConnecterManager->IsConnecting();
    if (timerId != kPassTimerId || (!m_bNsMode && !nsPassUnderWay)) {
        CSessionFactory::OnTimer(timerId);
        return;
    }
    KillTimer(kPassTimerId);
    if (!IsConnectEnabled() || nsPassUnderWay || IsPassUnderWay() || m_pNsSession != nullptr) {
        return;
    }
    m_pNsConnecterManager->StartConnect(true);
}

int CNsSessionFactory::HandleEvent(int eventId, DWORD value, void* pointer) {
    switch (eventId) {
        case EVENT_NAME_SERVER_MODE:
            m_bNsMode = true;
            return 0;
        case EVENT_CONNECT_DONE:
            // A connect belongs to the list whose pass asked for it, whatever the mode became meanwhile.
            if (m_pNsConnecterManager->IsConnecting()) {
                OnNsConnectDone(static_cast<CChannel*>(pointer));
                return 0;
            }
            break;
        case EVENT_CONNECT_RETRY:
            // Every end of a pass, over either list, turns to the other list: from the name servers to the
            // fronts at once, from the fronts (or a lost front session) to the name servers after the
            // reconnect pause.
            m_bNsMode = pointer != m_pNsConnecterManager.get();
            if (!m_bNsMode) {
                OnTimer(kPassTimerId);
                return 0;
            }
            break;
        default:
            break;
    }
    return CSessionFactory::HandleEvent(eventId, value, pointer);
}

void CNsSessionFactory::OnNsConnectDone(CChannel* channel) {
    if (channel != nullptr) {
        if (GetReactor()->IsStopping()) {
            delete channel;
            m_pNsConnecterManager->ResetPosition();
            return;
        }
        m_pNsConnecterManager->SetChannel(channel);
        m_pNsSession = new CNsSession(GetReactor(), channel, m_nNsReplyTimeout);
        GetReactor()->RegisterIO(m_pNsSession);
        m_pNsSession->SetNsCallback(this);
        SendNsRequest();
    }
    // One name server that answers the connect is enough; a failed one hands on to the next.
    if (m_pNsSession != nullptr) {
        m_pNsConnecterManager->ResetPosition();
    } else {
        m_pNsConnecterManager->ConnectNext();
    }
}

void CNsSessionFactory::SendNsRequest() {
    if (m_pNsSession == nullptr) {
        return;
    }
    std::string request;
    {
        std::lock_guard<std::mutex> guard(m_UserInfoLock);
        request = LayOutRequest(m_UserInfo.c_str());
    }
    m_RequestPackage.ConstructAllocate(static_cast<int>(request.size()), 0);
    m_RequestPackage.AllocateMax();
    memcpy(m_RequestPackage.Address(), request.data(), request.size());
    m_pNsSession->GetNsProtocol()->Send(&m_RequestPackage, nullptr);
}

int CNsSessionFactory::OnNsPackage(CPackage* package, CNsSession* session) {
    if (package->Length() < 4 || LoadU32BE(package->Address()) != NS_REPLY_MAGIC) {
        return 0;
    }
    HandleNsReply(package);
    m_pNsConnecterManager->OnChannelLost(session->GetChannel());
    session->Disconnect(0);
    m_pNsSession = nullptr;
    m_pEndingNsSession = session;
    return -1;
}

void CNsSessionFactory::OnNsSessionLost(CNsSession* session, int reason) {
    // After a reply the session was already let go; only a session that ended without one counts here.
    if (session == m_pEndingNsSession) {
        m_pEndingNsSession = nullptr;
        return;
    }
    if (session != m_pNsSession) {
        return;
    }
    g_EventMonitor.Report(LOG_INFO, "Connect",
                          "Name server session 0x%08x ended without reply, reason = [0x%08x]",
                          session->GetSessionID(), static_cast<unsigned>(reason));
    m_pNsSession = nullptr;
    m_pNsConnecterManager->OnChannelLost(session->GetChannel());
}

void CNsSessionFactory::HandleNsReply(CPackage* package) {
    const char* bytes = package->Address();
    const uint32_t addressLength = LoadU32BE(bytes + 4);
    const char* addresses = bytes + 8;
    std::vector<std::string> fronts;
    std::string address;
    for (uint32_t i = 0; i < addressLength; i++) {
        const char c = addresses[i];
        if (c != '\r' && c != '\n' && c != '\0') {
            address.push_back(c);
            continue;
        }
        if (address.empty()) {
            continue;
        }
        const char* reason = nullptr;
        if (CServiceName::Validate(address.c_str(), &reason)) {
            fronts.push_back(address);
        } else {
            g_EventMonitor.Report(LOG_WARNING, "Connect", "Name server address [%s] skipped: %s",
                                  address.c_str(), reason);
        }
        address.clear();
    }
    m_ReplyText.assign(addresses + addressLength + 4);
    ClearConnecters();
    for (const std::string& front : fronts) {
        RegisterConnecter(front.c_str(), 0);
    }
}
