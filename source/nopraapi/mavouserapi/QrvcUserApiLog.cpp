/*
 * Opens the request and response logs and passes lines on to them; each has its own log object, so
 * opening one leaves the other as it was.
 */
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"
#include "platform/Print.h"

using namespace dravo_vbn;

int CQrvcUserApiImplBase::OpenRequestLog(const char* fileName) {
    if (!m_RequestLog.Open(fileName)) {
        // Open has already been given the null itself; the substitute serves the message only, as
        // a null for %s is undefined behaviour.
        dravo_vbn::Print("Can't open request log file [%s]\n", fileName != nullptr ? fileName : "(null)");
        return -1;
    }
    return 0;
}

int CQrvcUserApiImplBase::OpenResponseLog(const char* fileName) {
    if (!m_ResponseLog.Open(fileName)) {
        dravo_vbn::Print("Can't open response log file [%s]\n", fileName != nullptr ? fileName : "(null)");
        return -1;
    }
    return 0;
}

void CQrvcUserApiImplBase::WriteRequestLog(const char* name, const void* record,
                                           const CFieldDescribe* describe, int requestID, int result) {
    m_RequestLog.WriteRequest(name, record, describe, requestID, result);
}

void CQrvcUserApiImplBase::WriteResponseLog(const char* name, const CQRVMavoRspInfoField* info,
                                            const void* recordOrName, const CFieldDescribe* describe,
                                            int requestID, bool isLast) {
    // recordOrName is untyped, so describe alone tells a record from a text: the two must match.
    m_ResponseLog.WriteResponse(name, info, recordOrName, describe, requestID, isLast);
}
