/*
 * Certifies the application with the front and submits this machine's collected information.
 * ReqDSUserCertification sends the certificate request in numbered parts, or just the
 * application's identity once the process-wide holder is certified; HandleDSUserCertification
 * joins the parts of the reply, registers the result with the holder and calls the application
 * back. Until that has succeeded, the local submission and the two proxy methods are turned away.
 * The requests built here share the object's one m_RequestPackage, and the AppID that the
 * certification request leaves in m_DSUserInfo goes into the later submission.
 */
#include <cstring>
#include <string>

#include "event/EventMonitor.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "platform/Print.h"

using namespace dravo_deep_supervise;
using namespace dravo_vbn;

namespace {

// One part of a certificate request or reply.
const int kCertificatePartSize = 800;
// Larger than the holder's CACHE_SIZE of 8192, so a request too long to be cached there can still
// be sent.
const int kCertificateBufferSize = 10240;
// Holds more than one part, so information of 801 to 4096 bytes is still fetched and then refused
// with its length printed.
const int kLocalInfoBufferSize = 4096;
// The AppID a supervision record carries of the remembered one.
const size_t kAppIDLength = 30;
const size_t kLocalInfoHashLength = 64;

// Used by the base class's handler for both of its log lines, in the same form DispatchPackage
// gives the names of the other handlers.
const char kCertificationReplyName[] = "CQrvcUserApiImpl::OnRspDSUserCertification";
// "本地认证失败"
const char kLocalCertificationFailed[] = "\xb1\xbe\xb5\xd8\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc";

// At most N - 1 characters of text (read no further than length), zero-filled.
template <size_t N>
void CopyText(char (&member)[N], const char* text, size_t length = N - 1) {
    // The holder reuses a certificate request when the user information matches byte for byte, so
    // no stale bytes may follow the text.
    memset(member, 0, N);
    // With N = 5 and the text "ABCDEFG", four characters are copied and the fifth byte stays the
    // terminator. strnlen keeps a source that fills its member without a terminator from being
    // read past its end.
    memcpy(member, text, strnlen(text, length < N - 1 ? length : N - 1));
}

// The supervision engine's user information from one of the records that carry it.
template <class TRecord>
TDSUserInfo MakeUserInfo(const TRecord& record) {
    // Each text is bounded by the source member's own size, which may differ from that of the
    // engine's member.
    TDSUserInfo info = {};
    CopyText(info.AppID, record.AppID, sizeof record.AppID);
    CopyText(info.AuthCode, record.AuthCode, sizeof record.AuthCode);
    info.EncryptType = record.EncryptType;
    return info;
}

// The state belongs to the holder, so a certification made through one API object opens these
// methods to the others sharing it.
bool NotCertified(CQrvcDSApiHolder* holder, const char* operation) {
    if (holder->IsCertified()) {
        return false;
    }
    dravo_vbn::Print("%s, local Api not certficate.\n", operation);
    return true;
}

}  // namespace

// False when nothing could be collected or the information is too long for one record; no request
// is built then. True once the submission has been handed to SendToDiaglogFlow, whose result goes
// to the request log alone.
bool CQrvcUserApiImplBase::ReqDSSubmitLocalSystemInfo(int requestID) {
    char data[kLocalInfoBufferSize];
    int length = 0;
    char status = '0';
    const int result = m_pDSApiHolder->GetUserLocalSystemInfo(data, sizeof data, &length, &status);
    if (result != 0) {
        // "看穿监管信息采集失败. 返回值 "
        dravo_vbn::Print(
            "%s, \xbf\xb4\xb4\xa9\xbc\xe0\xb9\xdc\xd0\xc5\xcf\xa2\xb2\xc9\xbc\xaf\xca\xa7\xb0\xdc\x2e\x20"
            "\xb7\xb5\xbb\xd8\xd6\xb5\x20%d\n",
            "ReqDSSubmitLocalSystemInfo", result);
        return false;
    }
    // Unlike the certificate request, the information is not split: 800 bytes pass, 801 do not.
    if (length > kCertificatePartSize) {
        // "看穿监管采集信息过大。长度 "
        dravo_vbn::Print(
            "%s, \xbf\xb4\xb4\xa9\xbc\xe0\xb9\xdc\xb2\xc9\xbc\xaf\xd0\xc5\xcf\xa2\xb9\xfd\xb4\xf3\xa1\xa3"
            "\xb3\xa4\xb6\xc8\x20%d\n",
            "ReqDSSubmitLocalSystemInfo", length);
        return false;
    }
    CQRVMavoDSLocalSystemDataField submission;
    CopyText(submission.AppID, m_DSUserInfo, kAppIDLength);
    submission.ExceptionFlag = status;
    memcpy(submission.LocalSystemData, data, length);
    // The check above bounds this index: at the full 800 bytes the terminator goes to index 800,
    // the byte after the data.
    submission.LocalSystemData[length] = '\0';
    m_RequestPackage.PreparePackage(TID_ReqDSSubmitLocalSystemInfo, CHAIN_LAST);
    m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
    AppendRequestField(CQRVMavoDSLocalSystemDataFieldDescribe, &submission);
    const int sent = SendToDiaglogFlow();
    WriteRequestLog("CQrvcUserApiImplBase::ReqDSSubmitLocalSystemInfo", &submission,
                    &CQRVMavoDSLocalSystemDataFieldDescribe, requestID, sent);
    return true;
}

// Sorts a reply by what it carries: no certificate record, an error from the front, an application
// record answering the short request, or one part of a certificate. The first three are answered
// at once and leave the certificate type as it was; only parts go through the joiner. The records
// handed to the callback live on this stack frame, so the application must copy what it wants to
// keep.
void CQrvcUserApiImplBase::HandleDSUserCertification(CQRVCPackage* package) {
    const int requestID = static_cast<int>(package->GetQRVCHeader()->GetRequestID());
    CQRVMavoRspInfoField decodedInfo;
    CQRVMavoRspInfoField* info =
        package->GetSingleField(&CQRVMavoRspInfoFieldDescribe, &decodedInfo) > 0 ? &decodedInfo : nullptr;
    CQRVMavoDSUserCertRspDataField certificate;
    if (package->GetSingleField(&CQRVMavoDSUserCertRspDataFieldDescribe, &certificate) <= 0) {
        if (CMavoQrvcUserSpi* spi = GetSpi()) {
            spi->OnRspDSUserCertification(nullptr, info, requestID, true);
        }
        return;
    }
    WriteResponseLog(kCertificationReplyName, info, &certificate, &CQRVMavoDSUserCertRspDataFieldDescribe,
                     requestID, true);
    if (info != nullptr && info->ErrorID != 0) {
        if (CMavoQrvcUserSpi* spi = GetSpi()) {
            spi->OnRspDSUserCertification(&certificate, info, requestID, true);
        }
        return;
    }
    CQRVMavoDSAppInfoField appInfo;
    // An application record means there is nothing to join or register. Its flag replaces the
    // setting given when the API object was created.
    if (package->GetSingleField(&CQRVMavoDSAppInfoFieldDescribe, &appInfo) > 0) {
        m_bSubmitLocalInfoBeforeLogin = appInfo.IsToSubmitProxyDSLocalInfo != 0;
        WriteResponseLog(kCertificationReplyName, info, &appInfo, &CQRVMavoDSAppInfoFieldDescribe, requestID,
                         true);
        if (CMavoQrvcUserSpi* spi = GetSpi()) {
            spi->OnRspDSUserCertification(&certificate, info, requestID, true);
        }
        return;
    }
    // For a reply of three parts, the first two return PART_HELD and cause no callback; the third
    // completes the text, which is then verified and answered once.
    const CCertificateReplyJoiner::TResult joined =
        m_CertificateReply.Add(certificate.CurrentNum, certificate.TotalNum, certificate.UserCertRspData,
                               strnlen(certificate.UserCertRspData, sizeof certificate.UserCertRspData));
    if (joined == CCertificateReplyJoiner::PART_HELD) {
        return;
    }
    CQRVMavoRspInfoField failure;
    failure.ErrorID = -1;
    CopyText(failure.ErrorMsg, kLocalCertificationFailed);
    if (joined == CCertificateReplyJoiner::REPLY_COMPLETE) {
        // A reply that does not verify is reported through info, replacing whatever information
        // record the front sent with error -1.
        if (m_pDSApiHolder->RegisterRspUserCertificate(m_CertificateReply.GetText().c_str()) != 0) {
            info = &failure;
        }
        // The text is dropped whether or not it verified, so the next reply starts from an empty
        // joiner.
        m_CertificateReply.Clear();
    } else {
        if (joined == CCertificateReplyJoiner::PART_REFUSED) {
            g_EventMonitor.Report(LOG_WARNING, "DSUserCertification",
                                  "Certificate reply part [%d] of [%d] refused, the reply so far dropped",
                                  certificate.CurrentNum, certificate.TotalNum);
        }
        // Only a part that would have ended the reply is answered: the application waits for that one. It
        // ends the reply as a failed verification does.
        if (certificate.CurrentNum != certificate.TotalNum) {
            return;
        }
        info = &failure;
    }
    // Set before the callback, so a login the application makes from inside it already finds the
    // new type. A reply that failed locally sets it too.
    SetDSCertificateType(certificate.AppIDType);
    if (CMavoQrvcUserSpi* spi = GetSpi()) {
        spi->OnRspDSUserCertification(&certificate, info, requestID, true);
    }
}

int CQrvcUserApiImpl::RegisterDSProxyUserCert(CQRVMavoDSProxyCheckUserInfoField* checkUserInfo,
                                              CQRVMavoDSProxyUserCertInField* certIn,
                                              CQRVMavoDSProxyUserCertOutField* certOut) {
    // Asked before the arguments are looked at: an uncertified process gets -4 even for null
    // records, a certified one -1.
    if (NotCertified(m_pDSApiHolder, "CQrvcUserApiImpl::RegisterDSProxyUserCert")) {
        return -4;
    }
    if (checkUserInfo == nullptr || certIn == nullptr || certOut == nullptr) {
        return -1;
    }
    CLockGuard guard(m_ApiLock);
    TDSUserInfo userInfo = MakeUserInfo(*checkUserInfo);
    // The application's text may fill its member without a terminator.
    const std::string certificate(certIn->UserCertReqInfo,
                                  strnlen(certIn->UserCertReqInfo, sizeof certIn->UserCertReqInfo));
    // The holder writes the answer and its length straight into the caller's record and its result
    // is returned unchanged.
    return m_pDSApiHolder->CheckProxyUserCertificate(&userInfo, certificate.c_str(), certOut->UserCertRspInfo,
                                                     sizeof certOut->UserCertRspInfo,
                                                     &certOut->UserCertRspInfoLen);
}

// Returns 0 when everything was handed to the flow, -1 for a null record, -4 when the request
// could not be prepared, otherwise the result of the failed send. The lock is held throughout,
// because the parts are built one after another in the shared request package.
int CQrvcUserApiImpl::ReqDSUserCertification(CQRVMavoDSUserInfoField* userInfo, int requestID) {
    if (userInfo == nullptr) {
        return -1;
    }
    CLockGuard guard(m_ApiLock);
    // Remembered on both ways below. Each API object keeps its own AppID, so a second object has
    // to make this call even when the process is certified already.
    CopyText(m_DSUserInfo, userInfo->AppID, sizeof userInfo->AppID);
    if (m_pDSApiHolder->IsCertified()) {
        // Certified already: only the application's identity and the hash of what was collected.
        CQRVMavoDSAppInfoField appInfo;
        CopyText(appInfo.AppID, m_DSUserInfo, kAppIDLength);
        appInfo.AppIDType = GetDSCertificateType();
        // Without collected information there is no hash to give, and the member is left as
        // constructed.
        if (m_pDSApiHolder->HasLocalInfo()) {
            CopyText(appInfo.LocalInfoHash, m_pDSApiHolder->GetLocalInfoHash().c_str(), kLocalInfoHashLength);
        }
        appInfo.IsToSubmitProxyDSLocalInfo = 0;
        m_RequestPackage.PreparePackage(TID_ReqDSUserCertification, CHAIN_LAST);
        m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
        AppendRequestField(CQRVMavoDSAppInfoFieldDescribe, &appInfo);
        const int result = SendToDiaglogFlow();
        WriteRequestLog("CQrvcUserApiImpl::ReqDSUserCertification", &appInfo, &CQRVMavoDSAppInfoFieldDescribe,
                        requestID, result);
        if (result != 0) {
            dravo_vbn::Print(
                "UserApiImpl::ReqDSUserCertification, simple way, SendToDiaglogFlow failed. retVal[%d]\n",
                result);
        }
        return result;
    }

    TDSUserInfo info = MakeUserInfo(*userInfo);
    char request[kCertificateBufferSize];
    int length = 0;
    // For unchanged user information the holder can answer from its cache, so repeating the call
    // need not produce a new key pair.
    const int prepared = m_pDSApiHolder->PrepareUserCertificate(&info, request, sizeof request, &length);
    if (prepared != 0) {
        dravo_vbn::Print("UserApiImpl, call DS::PrepareUserCertificate failed. retVal[%d]\n", prepared);
        return -4;
    }
    // Rounds up: 2000 bytes give 2799 / 800 = 3 parts of 800, 800 and 400 bytes, while exactly
    // 1600 give 2399 / 800 = 2.
    const int total = (length + kCertificatePartSize - 1) / kCertificatePartSize;
    for (int part = 1; part <= total; part++) {
        CQRVMavoDSUserCertReqDataField data;
        CopyText(data.AppID, info.AppID);
        const int offset = (part - 1) * kCertificatePartSize;
        const int size = length - offset < kCertificatePartSize ? length - offset : kCertificatePartSize;
        memcpy(data.UserCertReqData, request + offset, size);
        data.TotalNum = total;
        data.CurrentNum = part;
        // The parts travel as separate packages under one request ID; only the last closes the
        // chain.
        m_RequestPackage.PreparePackage(TID_ReqDSUserCertification,
                                        part == total ? CHAIN_LAST : CHAIN_CONTINUE);
        m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
        AppendRequestField(CQRVMavoDSUserCertReqDataFieldDescribe, &data);
        const int result = SendToDiaglogFlow();
        WriteRequestLog("CQrvcUserApiImpl::ReqDSUserCertification", &data,
                        &CQRVMavoDSUserCertReqDataFieldDescribe, requestID, result);
        // Each part passes flow control on its own, so a long request can be stopped midway. Parts
        // already appended stay in the flow, and a repeated call starts again at part 1.
        if (result != 0) {
            dravo_vbn::Print(
                "UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[%d], current "
                "split[%d]. retVal[%d]\n",
                total, part, result);
            return result;
        }
    }
    return 0;
}

int CQrvcUserApiImpl::ReqDSProxySubmitInfo(CQRVMavoDSProxySubmitDataField* record, int requestID) {
    if (NotCertified(m_pDSApiHolder, "CQrvcUserApiImpl::ReqDSProxySubmitInfo")) {
        return -4;
    }
    // Sent on the dialog flow; a non-zero result is printed and then returned as it is.
    const int result = SendRequest(TID_ReqDSProxySubmitInfo, CQRVMavoDSProxySubmitDataFieldDescribe, record,
                                   requestID, REQUEST_FLOW_Dialog, "CQrvcUserApiImpl::ReqDSProxySubmitInfo");
    if (result != 0) {
        dravo_vbn::Print("UserApiImpl::ReqDSProxySubmitInfo,  SendToDiaglogFlow failed. retVal[%d]\n",
                         result);
    }
    return result;
}
