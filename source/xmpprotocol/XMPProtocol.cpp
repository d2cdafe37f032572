/*
 * Splits received bytes into packages and hands them up, frames outgoing ones, and watches the
 * link from a one-second timer. HandlePackage measures the package at the head; PassHead offers it
 * to the plain upper or gives it to the base class's loop, which leads to Pop. Both ways note the
 * time of receipt, while Push and SendLinkControl note the time of sending. OnTimer compares these
 * times with the limits to send a keepalive, warn or report a timeout. Failures leave here as
 * session events, and the session decides what they end.
 */
#include "xmpprotocol/XMPProtocol.h"

#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "platform/ByteOrder.h"
#include "xmpprotocol/XMPPackage.h"

namespace dravo_vbn {

namespace {

const uint32_t kMinRecvTimeout = 4;
const uint8_t kTimeoutDataLength = 4;

// Whole seconds elapsed between two readings of the wrapping millisecond clock.
uint32_t SecondsBetween(uint32_t thenMs, uint32_t nowMs) {
    // Unsigned subtraction stays right across the wrap: from 4294967000 to 1704 it gives 2000 ms,
    // so 2 seconds.
    return (nowMs - thenMs) / 1000u;
}

unsigned long ToSeconds(uint32_t ms) {
    return ms / 1000u;
}

}  // namespace

CXMPProtocol::CXMPProtocol(CReactor* reactor)
    : CProtocol(reactor, kHeaderReserve, new CXMPPackage(), new CXMPPackage()),
      m_nRecvTimeout(120),
      m_nRecvWarning(80),
      m_pPlainUpper(nullptr),
      m_nPlainType(0) {
    Restart();
    SetTimer(kHeartbeatTimerId, kHeartbeatTimerMs);
}

void CXMPProtocol::Restart() {
    m_nLastSendTime = NowMs();
    m_nLastRecvTimeoutTime = m_nLastSendTime;
    m_nLastRecvWarningTime = m_nLastSendTime;
    // The peer's earlier request is dropped; the default holds until a new timeout extension
    // arrives.
    m_nSendInterval = kDefaultSendInterval;
}

CXMPPackage* CXMPProtocol::SendPackage() const {
    return static_cast<CXMPPackage*>(m_pSendPackage.get());
}

uint32_t CXMPProtocol::NowMs() const {
    return m_pReactor->GetMilTime();
}

void CXMPProtocol::NoteReceived() {
    m_nLastRecvTimeoutTime = NowMs();
    m_nLastRecvWarningTime = m_nLastRecvTimeoutTime;
}

int CXMPProtocol::HandlePackage(CPackage* package, CProtocol* from) {
    int result = 0;
    while (package->Length() > 0) {
        // One package a round. Once the loop was asked to stop, nothing more is handed up, as on the
        // layered way: the stop waits for no more than the package in progress.
        if (GetReactor()->IsStopping()) {
            return result;
        }
        const int length = CXMPPackage::FrameLength(package->Address(), package->Length());
        if (length == -1) {
            return result;
        }
        if (length < -1) {
            // The layered way reports it and gives the same result.
            return CProtocol::HandlePackage(package, from);
        }
        result = PassHead(package, length, from);
        // A refused package is not popped, so it stays at the head of the stream and the packages
        // behind it wait.
        if (result < 0) {
            return result;
        }
        package->Pop(length);
    }
    return result;
}

int CXMPProtocol::PassHead(CPackage* package, int length, CProtocol* from) {
    const uint8_t* header = reinterpret_cast<const uint8_t*>(package->Address());
    // Type and ExtHeaderLength.
    if (m_pPlainUpper != nullptr && header[0] == m_nPlainType && header[1] == 0) {
        // As Pop does for the layered way, which notes it again when the upper does not take the package.
        NoteReceived();
        int result = 0;
        if (m_pPlainUpper->TakePlain(package, length, &result)) {
            return result;
        }
    }
    // The view is cut to one package so that the base class's loop cannot run on into the next.
    // The stream itself moves on by the Pop in HandlePackage, after this returns.
    m_Head.ViewPackage(package);
    m_Head.Truncate(length);
    const int result = CProtocol::HandlePackage(&m_Head, from);
    m_Head.Release();
    return result;
}

int CXMPProtocol::Pop(CPackage* package) {
    NoteReceived();
    // Only the receive package, validated by HandlePackage, comes here.
    CXMPPackage* xmp = static_cast<CXMPPackage*>(package);
    const TXMPHeader header = xmp->GetHeader();
    if (header.Type != 0 || !xmp->HasExtension()) {
        return CProtocol::Pop(package);
    }
    const TXMPExtHeader ext = xmp->GetExtension();
    // Other tags, the keepalive among them, go on to the base class; as a sign of life they have
    // already counted above.
    if (ext.Tag != XMP_TAG_HEARTBEAT_TIMEOUT) {
        return CProtocol::Pop(package);
    }
    // The number is read only from inside the extension the header announced.
    if (ext.DataLength == kTimeoutDataLength &&
        header.ExtHeaderLength >= sizeof(TXMPExtHeader) + kTimeoutDataLength) {
        m_nSendInterval = LoadU32BE(xmp->GetExtData());
    }
    return 0;
}

int CXMPProtocol::Push(CPackage* package, CProtocol* upper) {
    CXMPPackage* send = SendPackage();
    send->Wrap(package);
    send->PushHeader(static_cast<uint8_t>(upper->GetActiveID()));
    // Ordinary traffic puts off the next keepalive, since OnTimer measures from this time whatever
    // Send returns.
    m_nLastSendTime = NowMs();
    const int result = Send(send, upper);
    send->Release();
    return result;
}

int CXMPProtocol::OnRecvErrorPackage(CPackage* /*package*/) {
    SendSessionEvent(EVENT_XMP_PACKAGE_ERROR, 0);
    return 0;
}

int CXMPProtocol::SendLinkControl(uint8_t tag, const void* data, uint8_t length) {
    // The package has no content, just reserved room in front. The extension must go in before the
    // header, because each is put at the current front.
    CXMPPackage package;
    package.ConstructAllocate(0, GetHeaderReserve());
    package.AddExtension(tag, data, length);
    package.PushHeader(0);
    m_nLastSendTime = NowMs();
    return Send(&package, nullptr);
}

void CXMPProtocol::OnTimer(int timerId) {
    if (timerId != kHeartbeatTimerId) {
        return;
    }
    const uint32_t now = NowMs();
    // The comparison is strict and in whole seconds, so a timeout of 120 is reported once 121
    // seconds have passed. The return keeps a link reported dead from getting a keepalive or a
    // warning as well.
    if (SecondsBetween(m_nLastRecvTimeoutTime, now) > m_nRecvTimeout) {
        g_EventMonitor.Report(LOG_INFO, "vbn_frame",
                              "Heartbeat Receive Timeout, CurrentTime=%lu LastTime=%lu\n", ToSeconds(now),
                              ToSeconds(m_nLastRecvTimeoutTime));
        SendSessionEvent(EVENT_HEARTBEAT_TIMEOUT, 0);
        return;
    }
    if (SecondsBetween(m_nLastSendTime, now) >= m_nSendInterval) {
        if (SendLinkControl(XMP_TAG_KEEPALIVE, nullptr, 0) < 0) {
            SendSessionEvent(EVENT_HEARTBEAT_SEND_ERROR, 0);
            return;
        }
    }
    const uint32_t silent = SecondsBetween(m_nLastRecvWarningTime, now);
    if (silent > m_nRecvWarning) {
        g_EventMonitor.Report(LOG_INFO, "vbn_frame",
                              "Heartbeat Receive Warning, CurrentTime=%lu LastTime=%lu\n", ToSeconds(now),
                              ToSeconds(m_nLastRecvWarningTime));
        SendSessionEvent(EVENT_HEARTBEAT_WARNING, silent);
        // Restarts the warning's own count without touching the timeout's. With the defaults a
        // warning comes at 81 seconds of silence, and the timeout still at 121.
        m_nLastRecvWarningTime = now;
    }
}

void CXMPProtocol::SetHeartbeatTimeout(int seconds) {
    const uint32_t t = static_cast<uint32_t>(seconds);
    // An unchanged timeout sends nothing to the peer.
    if (m_nRecvTimeout == t) {
        return;
    }
    m_nRecvTimeout = t < kMinRecvTimeout ? kMinRecvTimeout : t;
    m_nRecvWarning = t / 2;
    uint8_t interval[kTimeoutDataLength];
    // Leaves room for three intervals within the timeout: 60 gives 59 / 3 = 19, and three times 19
    // is 57. The smallest timeout, 4, gives 1, so the peer is not asked for an interval of 0.
    StoreU32BE(interval, (m_nRecvTimeout - 1) / 3);
    SendLinkControl(XMP_TAG_HEARTBEAT_TIMEOUT, interval, kTimeoutDataLength);
}

}  // namespace dravo_vbn
