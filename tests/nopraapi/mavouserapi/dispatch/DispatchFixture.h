// Test helpers for the dispatcher, the request methods and the logs: an API object that is never started
// (its request flows opened by hand, as a session would), a callback object that records every call of
// every slot, received packages built from wire bytes, and records filled member by member.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datastruct/FieldDump.h"
#include "nopraapi/mavouserapi/QrvRecordDescribe.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/WireBytes.h"

namespace dispatch_test {

using dravo_vbn::CFieldDescribe;
using dravo_vbn::TMemberDescribe;

// One call of the callback object, as text and bytes.
struct TCall {
    std::string name;
    bool hasRecord = false;
    std::string record;  // the record's bytes when there is one
    bool hasInfo = false;
    int errorID = 0;
    std::string errorMsg;
    int requestID = 0;
    bool isLast = false;
    int topic = 0;  // package start and end
    int sequenceNo = 0;
};

class CAllSlotsSpi : public CMavoQrvcUserSpi {
public:
    virtual ~CAllSlotsSpi() {}

    std::vector<TCall> calls;

    void OnPackageStart(int topicID, int sequenceNo) override {
        Bracket("OnPackageStart", topicID, sequenceNo);
    }
    void OnPackageEnd(int topicID, int sequenceNo) override { Bracket("OnPackageEnd", topicID, sequenceNo); }

#define QRV_USER_SPI_EVENT(name, parameters)
#define QRV_USER_SPI(message, shape) DISPATCH_TEST_SPI_##shape(message)
#define DISPATCH_TEST_SPI_Rsp(message)                                                                \
    void On##message(TQrvMessage<TID_##message>::TRecord* record, CQRVMavoRspInfoField* info, int id, \
                     bool isLast) override {                                                          \
        Add("On" #message, record, sizeof(TQrvMessage<TID_##message>::TRecord), info, id, isLast);    \
    }
#define DISPATCH_TEST_SPI_Rtn(message)                                                              \
    void On##message(TQrvMessage<TID_##message>::TRecord* record) override {                        \
        Add("On" #message, record, sizeof(TQrvMessage<TID_##message>::TRecord), nullptr, 0, false); \
    }
#define DISPATCH_TEST_SPI_ErrRtn(message)                                                                \
    void On##message(TQrvMessage<TID_##message>::TRecord* record, CQRVMavoRspInfoField* info) override { \
        Add("On" #message, record, sizeof(TQrvMessage<TID_##message>::TRecord), info, 0, false);         \
    }
#define DISPATCH_TEST_SPI_RspInfo(message)                                       \
    void On##message(CQRVMavoRspInfoField* info, int id, bool isLast) override { \
        Add("On" #message, nullptr, 0, info, id, isLast);                        \
    }
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
#undef DISPATCH_TEST_SPI_Rsp
#undef DISPATCH_TEST_SPI_Rtn
#undef DISPATCH_TEST_SPI_ErrRtn
#undef DISPATCH_TEST_SPI_RspInfo

private:
    void Add(const char* name, const void* record, size_t size, const CQRVMavoRspInfoField* info, int id,
             bool isLast) {
        TCall call;
        call.name = name;
        call.hasRecord = record != nullptr;
        if (record != nullptr) {
            call.record.assign(static_cast<const char*>(record), size);
        }
        call.hasInfo = info != nullptr;
        if (info != nullptr) {
            call.errorID = info->ErrorID;
            call.errorMsg.assign(info->ErrorMsg, strnlen(info->ErrorMsg, sizeof info->ErrorMsg));
        }
        call.requestID = id;
        call.isLast = isLast;
        calls.push_back(call);
    }
    void Bracket(const char* name, int topic, int sequenceNo) {
        TCall call;
        call.name = name;
        call.topic = topic;
        call.sequenceNo = sequenceNo;
        calls.push_back(call);
    }
};

// One callback slot of the interface, with the message it serves.
struct TSpiSlot {
    const char* message;  // the name after On
    uint32_t tid;
    const char* shape;
    const CFieldDescribe* describe;  // of the record; null for the information-only shape
};

template <class TRecord>
const CFieldDescribe* DescribeOf() {
    return &TQrvRecordDescribe<TRecord>::Get();
}
template <>
inline const CFieldDescribe* DescribeOf<void>() {
    return nullptr;
}

inline std::vector<TSpiSlot> SpiSlots() {
    return {
#define QRV_USER_SPI_EVENT(name, parameters)
#define QRV_USER_SPI(message, shape) \
    {#message, TID_##message, #shape, DescribeOf<TQrvMessage<TID_##message>::TRecord>()},
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
    };
}

// Every message of the table.
struct TMessage {
    const char* name;
    uint32_t tid;
};

inline std::vector<TMessage> Messages() {
    return {
#define QRV_MESSAGE(name, tid, kind, record, useCount) {#name, (tid)},
#define QRV_FIELD_USE(name, type, minCount, maxCount)
#include "qrvfield/QrvMessages.def"
#undef QRV_MESSAGE
#undef QRV_FIELD_USE
    };
}

// A record of describe's type (all bytes zero, padding included) whose every member holds a value
// derived from seed and its position: texts filled to their width less one, numbers distinct; secrets
// are made of "!\"#", found nowhere else.
inline std::string FilledRecord(const CFieldDescribe& describe, int seed) {
    std::string record(describe.GetStructSize(), '\0');
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDescribe& member = describe.GetMember(i);
        char* at = &record[member.StructOffset];
        const int value = seed * 1000 + i;
        switch (member.MemberType) {
            case dravo_vbn::MT_CHAR:
                if (member.Size == 1) {
                    *at = static_cast<char>('A' + value % 26);
                } else {
                    // A secret's characters appear in no other member.
                    for (int k = 0; k < member.Size - 1; k++) {
                        at[k] = member.IsSecret ? static_cast<char>('!' + k % 3)
                                                : static_cast<char>('a' + (value + k) % 26);
                    }
                }
                break;
            case dravo_vbn::MT_INT: {
                const int32_t number = value;
                memcpy(at, &number, sizeof number);
                break;
            }
            case dravo_vbn::MT_DOUBLE: {
                const double number = value + 0.25;
                memcpy(at, &number, sizeof number);
                break;
            }
            default:
                break;
        }
    }
    return record;
}

// The record's stream form, as it travels in a field.
inline std::string StreamOf(const CFieldDescribe& describe, const std::string& record) {
    std::string stream(describe.GetStreamLength(), '\0');
    describe.StructToStream(record.data(), &stream[0], false);
    return stream;
}

// The field as it travels: header and the record's stream form.
inline std::string FieldOf(const CFieldDescribe& describe, const std::string& record) {
    return dravo_vbn::test::FieldBytes(describe.GetFieldID(), StreamOf(describe, record));
}

template <class TRecord>
std::string FieldOf(const CFieldDescribe& describe, const TRecord& record) {
    return FieldOf(describe, std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

inline std::string InfoField(int errorID, const char* message) {
    CQRVMavoRspInfoField info;
    info.ErrorID = errorID;
    snprintf(info.ErrorMsg, sizeof info.ErrorMsg, "%s", message);
    return FieldOf(CQRVMavoRspInfoFieldDescribe, info);
}

// A package as it arrives: in a buffer of exactly its bytes, validated.
class CReceived {
public:
    CReceived(uint32_t tid, const std::string& content, char chain = 'L', uint32_t requestID = 0,
              uint32_t sequenceNo = 0) {
        dravo_vbn::test::TWireHeader header;
        header.tid = tid;
        header.chain = chain;
        header.requestId = requestID;
        header.sequenceNo = sequenceNo;
        dravo_vbn::test::LoadBytes(&m_package, dravo_vbn::test::QrvcBytes(header, content));
        m_valid = m_package.ValidPackage();
    }
    dravo_vbn::CQRVCPackage* Get() {
        EXPECT_GT(m_valid, 0);
        return &m_package;
    }

private:
    dravo_vbn::CQRVCPackage m_package;
    int m_valid;
};

// The API object under test, never started: DispatchPackage is called directly, and OpenRequestFlows
// stands in for a connected session.
class CApiUnderTest : public CQrvcUserApiImpl {
public:
    explicit CApiUnderTest(const std::string& flowPath)
        : CQrvcUserApiImpl(flowPath.c_str(), "TraderApi", new dravo_vbn::CSelectReactor(false), false) {}

    // Each flow then holds at most maxHeld unsent packages.
    void OpenRequestFlows(int maxHeld = 10000) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        m_pDialogFlow.reset(new CQrvcUserDialogFlow(true, maxHeld, 16384, 10));
        m_pQueryFlow.reset(new CQrvcUserDialogFlow(true, maxHeld, 16384, 10));
    }
    // The bank transfers' budget as the API starts with it: nothing sent this second.
    void ResetNamedFlows() {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        m_NamedFlowLimits.Add("YQFLOW", 1);
    }
    // Packages appended to the dialog (or the query) flow so far.
    int SentCount(bool dialog) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        CQrvcUserDialogFlow* flow = dialog ? m_pDialogFlow.get() : m_pQueryFlow.get();
        return flow != nullptr ? flow->GetCount() : 0;
    }
    // The last package appended to the flow. A package read counts as sent: the flow drops it later.
    std::string LastSent(bool dialog) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        CQrvcUserDialogFlow* flow = dialog ? m_pDialogFlow.get() : m_pQueryFlow.get();
        void* address = nullptr;
        const int length = flow != nullptr ? flow->GetAddress(flow->GetCount() - 1, &address) : -1;
        return length >= 0 ? std::string(static_cast<const char*>(address), length) : std::string();
    }
    // Every package appended to the flow, read once: the flow drops what was read by later appends.
    std::vector<std::string> Sent(bool dialog) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        CQrvcUserDialogFlow* flow = dialog ? m_pDialogFlow.get() : m_pQueryFlow.get();
        std::vector<std::string> packages;
        for (int id = 0; flow != nullptr && id < flow->GetCount(); id++) {
            void* address = nullptr;
            const int length = flow->GetAddress(id, &address);
            packages.emplace_back(static_cast<const char*>(address), length);
        }
        return packages;
    }
    CMavoQrvcUserApi* Api() { return this; }
    CTopicDepthMarketDataStorage& Store() { return m_MarketDataStore; }
};

// A fresh object over a scratch flow path with the recording callback object registered.
class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_api = new CApiUnderTest(m_dir.FlowPath());
        m_api->RegisterSpi(&m_spi);
    }
    void TearDown() override { m_api->Release(); }

    void Dispatch(CReceived& package, WORD topic = 0) { m_api->DispatchPackage(package.Get(), topic); }
    std::string LogPath() const { return m_dir.FlowPath() + "response.log"; }
    // The lines of the response log written so far.
    std::vector<std::string> ResponseLines() const {
        std::vector<std::string> lines;
        const std::string text = mavo_test::ReadFile(LogPath());
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    mavo_test::CScratchDir m_dir;
    CAllSlotsSpi m_spi;
    CApiUnderTest* m_api = nullptr;
};

// The field dump of a record, as the logs write it.
inline std::string Dump(const void* record, const CFieldDescribe& describe) {
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    dravo_vbn::DumpField(static_cast<const char*>(record), &describe, file);
    fclose(file);
    std::string dump(text, size);
    free(text);
    return dump;
}

// A log line without its leading time stamp ("%Y%m%d %H:%M:%S": 17 characters).
inline std::string WithoutTime(const std::string& line) {
    return line.size() >= 17 ? line.substr(17) : line;
}

}  // namespace dispatch_test
