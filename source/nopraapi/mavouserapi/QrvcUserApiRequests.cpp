/*
 * Sends the application's requests other than the plain logins. The macros at the end generate one
 * method for each request entry of QrvUserApi.def; it passes its record through PrepareRequest to
 * SendRequest, which fills the shared package under m_ApiLock, chooses the flow and logs the
 * outcome. Password updates are converted on the way. The three-record ReqProxyUserLogin fills and
 * sends its package itself, because it carries more than one field.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/QrvRecordDescribe.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"

using namespace dravo_vbn;

namespace {

// The bank transfers share one budget of sends per second.
const char kBankTransferFlow[] = "YQFLOW";

// Password type of the updates.
const int kPasswordTypeUpdate = 1;

// The front recognises a converted password by this mark after it.
const char kConvertedMark[] = "<!C>";

// password becomes its conversion under key with the mark after it, cut to the member's width less one.
// Both are the caller's members, which may fill their width without a NUL.
template <size_t KeyWidth, size_t PasswordWidth>
bool ConvertMember(const char (&key)[KeyWidth], char (&password)[PasswordWidth]) {
    std::string converted;
    std::string errorText;
    // Key and password are copied into strings bounded by their widths, so the member can be
    // overwritten afterwards; on failure it is left as it was.
    if (!ConvertPassword(std::string(key, strnlen(key, KeyWidth)),
                         std::string(password, strnlen(password, PasswordWidth)), kPasswordTypeUpdate,
                         &converted, &errorText)) {
        return false;
    }
    // A conversion "ab12" becomes "ab12<!C>", 8 characters, which needs a member of at least 9
    // bytes.
    snprintf(password, PasswordWidth, "%s%s", converted.c_str(), kConvertedMark);
    return true;
}

// A request goes as the caller gave it, except the two password updates (below).
template <class TRecord>
const TRecord* PrepareRequest(const TRecord* record, TRecord* /*copy*/) {
    // Overload resolution prefers the non-template versions below for their two record types. Here
    // a null record passes through and is refused by SendRequest.
    return record;
}

// Both passwords of an update travel converted, keyed by the identifier they belong to, in a copy: the
// caller's record keeps what it holds. Null when either conversion fails.
const CQRVMavoUserPasswordUpdateField* PrepareRequest(const CQRVMavoUserPasswordUpdateField* record,
                                                      CQRVMavoUserPasswordUpdateField* copy) {
    if (record == nullptr) {
        return nullptr;
    }
    memcpy(static_cast<void*>(copy), record, sizeof *copy);
    // The new password is converted only if the old one was. A null result makes SendRequest
    // return -1, so an update never leaves with just one password converted.
    return ConvertMember(copy->UserID, copy->OldPassword) && ConvertMember(copy->UserID, copy->NewPassword)
               ? copy
               : nullptr;
}

const CQRVMavoTradingAccountPasswordUpdateReqField* PrepareRequest(
    const CQRVMavoTradingAccountPasswordUpdateReqField* record,
    CQRVMavoTradingAccountPasswordUpdateReqField* copy) {
    if (record == nullptr) {
        return nullptr;
    }
    // Same procedure as above, but the key is InvestorID.
    memcpy(static_cast<void*>(copy), record, sizeof *copy);
    return ConvertMember(copy->InvestorID, copy->OldPassword) &&
                   ConvertMember(copy->InvestorID, copy->NewPassword)
               ? copy
               : nullptr;
}

}  // namespace

uint16_t CQrvcUserApiImplBase::RequestFieldLength(const CFieldDescribe& describe) const {
    // Has to follow the same mode that AppendRequestField passes to StructToStream: the struct's
    // size for a plain copy, the stream's length otherwise. AdmitInstrumentRequest also uses it to
    // reckon how many fields fit one package.
    return static_cast<uint16_t>(m_RequestPackage.IsPlainCopy() ? describe.GetStructSize()
                                                                : describe.GetStreamLength());
}

bool CQrvcUserApiImplBase::AppendRequestField(const CFieldDescribe& describe, const void* record) {
    char* data = m_RequestPackage.AllocField(describe.GetFieldID(), RequestFieldLength(describe));
    // No field could be allocated and nothing was written. AddInstrumentPackages relies on this
    // false to close the package and start the next one.
    if (data == nullptr) {
        return false;
    }
    describe.StructToStream(static_cast<const char*>(record), data, m_RequestPackage.IsPlainCopy());
    return true;
}

int CQrvcUserApiImplBase::SendRequest(DWORD tid, const CFieldDescribe& describe, const void* record,
                                      int requestID, TRequestFlow flow, const char* name) {
    // Also catches a failed password conversion, which arrives here as null; nothing is prepared
    // or logged then.
    if (record == nullptr) {
        return -1;
    }
    // Held from preparing to logging, because all requests build in the one m_RequestPackage.
    CLockGuard guard(m_ApiLock);
    m_RequestPackage.PreparePackage(tid, CHAIN_LAST);
    m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
    AppendRequestField(describe, record);
    int result;
    switch (flow) {
        case REQUEST_FLOW_Query:
            result = SendToQueryFlow();
            break;
        case REQUEST_FLOW_Named:
            result = SendToNamedFlow(kBankTransferFlow);
            break;
        default:
            result = SendToDiaglogFlow();
            break;
    }
    // Logged after sending so that the result is known, and for refused sends too. For password
    // updates the record is the copy with the converted passwords.
    WriteRequestLog(name, record, &describe, requestID, result);
    return result;
}

// Unlike the two-argument login, this one sends the three records as the caller filled them: no
// password is converted and no address, file size or topic position is filled in.
int CQrvcUserApiImpl::ReqProxyUserLogin(CQRVMavoReqProxyUserLoginField* login,
                                        CQRVMavoDisseminationField* dissemination,
                                        CQRVMavoKoltSymbolField* koltSymbol, int requestID) {
    if (login == nullptr || dissemination == nullptr || koltSymbol == nullptr) {
        return -1;
    }
    static const char kName[] = "CQrvcUserApiImpl::ReqProxyUserLogin";
    CLockGuard guard(m_ApiLock);
    m_RequestPackage.PreparePackage(TID_ReqProxyUserLogin, CHAIN_LAST);
    m_RequestPackage.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(requestID));
    AppendRequestField(CQRVMavoReqProxyUserLoginFieldDescribe, login);
    AppendRequestField(CQRVMavoDisseminationFieldDescribe, dissemination);
    AppendRequestField(CQRVMavoKoltSymbolFieldDescribe, koltSymbol);
    const int result = SendToDiaglogFlow();
    // One line of log per record, all with the result of the single send.
    WriteRequestLog(kName, login, &CQRVMavoReqProxyUserLoginFieldDescribe, requestID, result);
    WriteRequestLog(kName, dissemination, &CQRVMavoDisseminationFieldDescribe, requestID, result);
    WriteRequestLog(kName, koltSymbol, &CQRVMavoKoltSymbolFieldDescribe, requestID, result);
    return result;
}

// The .def file lists entries of several kinds; these three macros expand to nothing, so that only
// the request entries produce code here.
#define QRV_USER_API(name, result, parameters)
#define QRV_USER_API_LOGIN(message, flow)
#define QRV_USER_API_METHOD(name, result, parameters)
// An entry (M, Named) defines CQrvcUserApiImpl::M, which sends TID_M with REQUEST_FLOW_Named. The
// local copy outlives the SendRequest call, so PrepareRequest may return a pointer to it.
#define QRV_USER_API_REQUEST(message, flow)                                                                  \
    int CQrvcUserApiImpl::message(TQrvMessage<TID_##message>::TRecord* record, int requestID) {              \
        typedef TQrvMessage<TID_##message>::TRecord TRecord;                                                 \
        TRecord copy;                                                                                        \
        return SendRequest(TID_##message, TQrvRecordDescribe<TRecord>::Get(), PrepareRequest(record, &copy), \
                           requestID, REQUEST_FLOW_##flow, "CQrvcUserApiImpl::" #message);                   \
    }
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
