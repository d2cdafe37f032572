// Test support for logins and certification: a front on loopback that reads whole QRVC packages with
// their fields and answers with fields written byte by byte, a user API over it whose callbacks are
// recorded, and RSA keys made at test time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"
#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "support/ReactorCall.h"

namespace login_test {

using dravo_vbn::test::GetU16;
using dravo_vbn::test::GetU32;

// A received package: the header's numbers and the fields in package order.
struct TPackage {
    char chain = 0;
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNo = 0;
    uint32_t requestId = 0;
    std::vector<std::pair<uint16_t, std::string>> fields;

    // The data of every field of fieldId, in order.
    std::vector<std::string> FieldsOf(uint16_t fieldId) const {
        std::vector<std::string> found;
        for (const auto& field : fields) {
            if (field.first == fieldId) {
                found.push_back(field.second);
            }
        }
        return found;
    }
};

// The next QRVC package on the link, past link-control frames; false when none arrives in time or the
// bytes are not a package.
inline bool ReadPackage(mavo_test::CTestFront* front, TPackage* package) {
    std::string qrvc;
    if (!front->ReadQrvcBytes(&qrvc)) {
        return false;
    }
    *package = TPackage();
    package->chain = qrvc[3];
    package->series = GetU16(qrvc, 6);
    package->tid = GetU32(qrvc, 8);
    package->sequenceNo = GetU32(qrvc, 12);
    package->requestId = GetU32(qrvc, 16);
    const size_t end = 32 + GetU16(qrvc, 4);
    if (end > qrvc.size()) {
        return false;
    }
    for (size_t at = 32; at < end;) {
        if (end - at < 4) {
            return false;
        }
        const uint16_t id = GetU16(qrvc, at);
        const size_t length = GetU16(qrvc, at + 2);
        if (end - at - 4 < length) {
            return false;
        }
        package->fields.emplace_back(id, qrvc.substr(at + 4, length));
        at += 4 + length;
    }
    return true;
}

// A record decoded from the stream form of its field.
template <class TRecord>
TRecord Decode(const std::string& stream, const dravo_vbn::CFieldDescribe& describe) {
    TRecord record;
    EXPECT_EQ(stream.size(), static_cast<size_t>(describe.GetStreamLength()));
    if (stream.size() == static_cast<size_t>(describe.GetStreamLength())) {
        describe.StreamToStruct(reinterpret_cast<char*>(&record), stream.data(), false);
    }
    return record;
}

// One field in stream form, header included.
template <class TRecord>
std::string FieldOf(const TRecord& record, const dravo_vbn::CFieldDescribe& describe) {
    std::string stream(describe.GetStreamLength(), '\0');
    describe.StructToStream(reinterpret_cast<const char*>(&record), &stream[0], false);
    return dravo_vbn::test::FieldBytes(describe.GetFieldID(), stream);
}

// Copies text into a record's member, cut to fit with its terminator.
template <size_t N>
void SetText(char (&member)[N], const std::string& text) {
    memset(member, 0, N);
    memcpy(member, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

template <size_t N>
std::string TextOf(const char (&member)[N]) {
    return std::string(member, strnlen(member, N));
}

// Records the callbacks of logins and certification as text.
class CLoginSpi : public mavo_test::CRecordingSpi {
public:
    explicit CLoginSpi(mavo_test::CEventLog* log) : CRecordingSpi(log), m_pLog(log) {}

    void OnRspUserLogin(CQRVMavoRspUserLoginField* login, CQRVMavoRspInfoField* info, int requestID,
                        bool isLast) override {
        m_pLog->Add("RspUserLogin " + std::string(login != nullptr ? TextOf(login->TradingDay) : "null") +
                    " " + std::to_string(info != nullptr ? info->ErrorID : 999) + " " +
                    std::to_string(requestID) + (isLast ? " last" : ""));
    }
    // "RspDSUserCertification <AppIDType> <ErrorID> <ErrorMsg> <requestID>"
    void OnRspDSUserCertification(CQRVMavoDSUserCertRspDataField* certificate, CQRVMavoRspInfoField* info,
                                  int requestID, bool isLast) override {
        m_pLog->Add(
            "RspDSUserCertification " +
            std::string(certificate != nullptr ? std::string(1, certificate->AppIDType) : "null") + " " +
            (info != nullptr ? std::to_string(info->ErrorID) + " " + TextOf(info->ErrorMsg) : "noinfo") +
            " " + std::to_string(requestID) + (isLast ? " last" : ""));
    }

private:
    mavo_test::CEventLog* m_pLog;
};

// The user API over a scratch flow path and a front on loopback, with short pauses between connects.
class CLoginApi : public CQrvcUserApiImpl {
public:
    CLoginApi(const std::string& flowPath, bool submitLocalInfoBeforeLogin)
        : CQrvcUserApiImpl(flowPath.c_str(), "MduserApi", new dravo_vbn::CSelectReactor(false),
                           submitLocalInfoBeforeLogin) {
        m_nReconnectInterval = 100;
    }

    // The length of the certificate reply joined so far, read on the reactor thread that joins it.
    size_t HeldCertificateReply() {
        dravo_vbn::test::CReactorCall call(GetReactor());
        size_t length = 0;
        call.Run([&] { length = m_CertificateReply.GetText().size(); });
        return length;
    }
};

// A fresh API object connected to its own front, its callbacks recorded.
class CConnectedApi {
public:
    CConnectedApi(const std::string& flowPath, bool submitLocalInfoBeforeLogin)
        : m_spi(&m_log), m_api((mavo_test::InitOnce(), new CLoginApi(flowPath, submitLocalInfoBeforeLogin))) {
        m_api->RegisterSpi(&m_spi);
    }
    ~CConnectedApi() { m_api->Release(); }
    CConnectedApi(const CConnectedApi&) = delete;
    CConnectedApi& operator=(const CConnectedApi&) = delete;

    // Starts the API and waits for its connection; subscriptions belong before this.
    bool Connect() {
        std::string location = m_front.Location();
        m_api->RegisterFront(&location[0]);
        m_api->Init(0);
        return m_front.Accept() && m_log.WaitFor("FrontConnected");
    }
    bool Read(TPackage* package) { return ReadPackage(&m_front, package); }
    // The front closes the connection and takes the next one: the session ends and a new one is made.
    bool Reconnect() {
        const size_t connected = m_log.Count("FrontConnected");
        m_front.Close();
        return m_log.WaitFor("FrontDisconnected", true) && m_front.Accept() &&
               m_log.WaitForCount("FrontConnected", connected + 1);
    }
    // A reply on a series no subscriber holds, so it reaches the response routing.
    bool Reply(uint32_t tid, uint32_t requestId, const std::string& fields, char chain = 'L') {
        dravo_vbn::test::TWireHeader header = mavo_test::Header(0, tid, 0, requestId);
        header.chain = chain;
        return m_front.SendQrvc(header, fields);
    }

    CLoginApi* Api() { return m_api; }
    mavo_test::CEventLog& Log() { return m_log; }

private:
    mavo_test::CEventLog m_log;
    CLoginSpi m_spi;
    mavo_test::CTestFront m_front;
    CLoginApi* m_api;
};

// A 2048-bit key pair made once per test process: the public half as SubjectPublicKeyInfo PEM.
const std::string& TestSourcePublicKey();

}  // namespace login_test
