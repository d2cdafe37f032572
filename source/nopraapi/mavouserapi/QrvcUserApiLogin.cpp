/*
 * Sends the user logins. Each request takes m_ApiLock and goes through SendLogin, which prepares
 * the shared m_RequestPackage, fills a copy of the caller's record in FillLoginInfo and queues the
 * package on the dialog or query flow. FillLoginInfo also appends the Dissemination and KoltSymbol
 * fields, so these stand in the package ahead of the login record. The MAC address it reports is
 * looked up from the local address that RememberLocalAddress kept from the session's channel.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "channelprotocol/Session.h"
#include "network/Channel.h"
#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"
#include "platform/AdapterAddress.h"
#include "platform/Print.h"
#include "platform/ProgramFile.h"

using namespace dravo_vbn;

namespace {

const char kInterfaceProductInfo[] = "Win Nopra_Broadscope_V1.12.r2";
// The front recognises a converted password by this marker after it.
const char kConvertedPasswordMarker[] = "<!C>";
const int kLoginPasswordType = 1;
// The longest local address text a lookup compares.
const size_t kMaxLocalAddressLength = 49;

// A member's text, never read past the member even when the caller left it unterminated.
template <size_t N>
std::string TextOf(const char (&member)[N]) {
    return std::string(member, strnlen(member, N));
}

// At most N - 1 characters, zero-filled.
template <size_t N>
void CopyText(char (&member)[N], const char* text) {
    memset(member, 0, N);
    // With N = 4, "ABCDE" is stored as "ABC" and the NUL left by the memset.
    memcpy(member, text, strnlen(text, N - 1));
}

}  // namespace

int CQrvcUserApiImplBase::ReqUserLogin(CQRVMavoReqUserLoginField* record, int requestID) {
    CLockGuard guard(m_ApiLock);
    SubmitLocalInfoBeforeLogin(requestID);
    return SendLogin(TID_ReqUserLogin, CQRVMavoReqUserLoginFieldDescribe, record, requestID, false);
}

int CQrvcUserApiImplBase::ReqProxyUserLogin(CQRVMavoReqProxyUserLoginField* record, int requestID) {
    // Checked before the lock and before anything is prepared or submitted, so an uncertified
    // holder leaves no trace in the package; -4 tells this case from the -1 of SendLogin.
    if (!m_pDSApiHolder->IsCertified()) {
        dravo_vbn::Print("%s, local Api not certficate.\n", "CQrvcUserApiImplBase::ReqProxyUserLogin");
        return -4;
    }
    CLockGuard guard(m_ApiLock);
    SubmitLocalInfoBeforeLogin(requestID);
    return SendLogin(TID_ReqProxyUserLogin, CQRVMavoReqProxyUserLoginFieldDescribe, record, requestID, false);
}

int CQrvcUserApiImplBase::ReqQueryUserLogin(CQRVMavoReqUserLoginField* record, int requestID) {
    CLockGuard guard(m_ApiLock);
    // Same record and description as ReqUserLogin, but it goes to the query flow and submits no
    // local system info first.
    return SendLogin(TID_ReqQueryUserLogin, CQRVMavoReqUserLoginFieldDescribe, record, requestID, true);
}

void CQrvcUserApiImplBase::SubmitLocalInfoBeforeLogin(int requestID) {
    // A failed submission is only printed; the login that follows is still sent.
    if (m_bSubmitLocalInfoBeforeLogin && !ReqDSSubmitLocalSystemInfo(requestID)) {
        dravo_vbn::Print("Error: ReqDSSubmitLocalSystemInfo failed. \n");
    }
}

template <class TLogin>
int CQrvcUserApiImplBase::SendLogin(DWORD tid, const CFieldDescribe& describe, const TLogin* record,
                                    int requestID, bool queryFlow) {
    // Without a session nothing could be sent: nothing is looked up or converted either, so a login never
    // reads what the reactor thread is changing between sessions.
    if (record == nullptr || (queryFlow ? m_pQueryFlow : m_pDialogFlow) == nullptr) {
        return -1;
    }
    // Must come before FillLoginInfo, which reads the version from this header and appends fields
    // to this package.
    m_RequestPackage.PreparePackage(tid, CHAIN_LAST);
    m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
    // The password is replaced by its conversion, so the work is done on a copy and the caller can
    // log in again with the same record.
    TLogin login = *record;
    // On failure the half-filled package is left unsent; the next request starts with its own
    // PreparePackage.
    if (FillLoginInfo(&login) != 0) {
        return -1;
    }
    AppendRequestField(describe, &login);
    return queryFlow ? SendToQueryFlow() : SendToDiaglogFlow();
}

// Both login records begin with the same fourteen members; only those are filled.
template <class TLogin>
int CQrvcUserApiImplBase::FillLoginInfo(TLogin* login) {
    bool topicsSubscribed = false;
    {
        // Held just long enough to read the flag; AppendDisseminationFields takes the same lock
        // again further down.
        CLockGuard guard(m_SubscriberLock);
        topicsSubscribed = m_bTopicsSubscribed;
    }
    if (topicsSubscribed) {
        // Without subscribed topics, TradingDay and DataCenterID go as the caller set them.
        m_ResumeInfo.Get(login->TradingDay, &login->DataCenterID);
    }
    CopyText(login->InterfaceProductInfo, kInterfaceProductInfo);
    snprintf(login->ProtocolInfo, sizeof login->ProtocolInfo, "QRVC %d",
             static_cast<int>(m_RequestPackage.GetQRVCHeader()->Version));
    const char certificateType = GetDSCertificateType();
    // For types '3' and '4' both address members go as the caller gave them. For other types a MAC
    // address that was found replaces the caller's, a failed lookup (0 or -1) leaves it, and
    // IPAddress is cleared either way.
    if (certificateType != '3' && certificateType != '4') {
        char mac[sizeof login->MacAddress] = {};
        if (GetLocalMacAddress(mac, sizeof mac) > 0) {
            CopyText(login->MacAddress, mac);
        }
        memset(login->IPAddress, 0, sizeof login->IPAddress);
    }
    uint32_t fileSize = 0;
    if (!GetProgramFileSize(&fileSize)) {
        dravo_vbn::Print("FindFirstFile:[%d]\n", errno);
        // A size that can't be read is sent as 0 and doesn't stop the login.
        fileSize = 0;
    }
    login->UserProductFileSize = static_cast<int32_t>(fileSize);

    std::string converted;
    std::string errorText;
    // The one step here that can fail the login; nothing has been appended yet at this point.
    if (!ConvertPassword(TextOf(login->UserID), TextOf(login->Password), kLoginPasswordType, &converted,
                         &errorText)) {
        return -1;
    }
    CopyText(login->Password, (converted + kConvertedPasswordMarker).c_str());

    AppendDisseminationFields();
    CQRVMavoKoltSymbolField koltSymbol;
    CopyText(koltSymbol.KoltSymbol, GetNsReplyText().c_str());
    AppendRequestField(CQRVMavoKoltSymbolFieldDescribe, &koltSymbol);
    return 0;
}

// Returns -1 when no local address is remembered, 0 when no adapter has it, and otherwise the
// length of the text: 17 for six bytes such as "00:1A:2B:3C:4D:5E", which needs 18 bytes in out.
// Callers hold m_ApiLock, which guards m_LocalAddress.
int CQrvcUserApiImplBase::GetLocalMacAddress(char* out, int outSize) {
    if (m_LocalAddress.empty()) {
        return -1;
    }
    unsigned char hardware[HARDWARE_ADDRESS_BYTES];
    if (!FindAdapterHardwareAddress(m_LocalAddress.c_str(), hardware)) {
        return 0;
    }
    snprintf(out, outSize, "%02X:%02X:%02X:%02X:%02X:%02X", hardware[0], hardware[1], hardware[2],
             hardware[3], hardware[4], hardware[5]);
    return static_cast<int>(strlen(out));
}

void CQrvcUserApiImplBase::RememberLocalAddress(CSession* session) {
    CLockGuard guard(m_ApiLock);
    // Cleared first, so a null session or one without a channel leaves no address from an earlier
    // session.
    m_LocalAddress.clear();
    CChannel* channel = session != nullptr ? session->GetChannel() : nullptr;
    if (channel != nullptr) {
        const char* address = channel->GetLocalAddress();
        m_LocalAddress.assign(address, strnlen(address, kMaxLocalAddressLength));
    }
}
