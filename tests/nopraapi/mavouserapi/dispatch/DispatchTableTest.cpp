// Every callback slot against a package of its message: the decoded records, the information record,
// the request id, the last flag, the package brackets and the response-log lines, for a reply with two
// records and for an empty one; and every message the dispatcher does not handle passing without a trace.
#include <set>

#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"

namespace dispatch_test {
namespace {

const uint32_t kRequestID = 4242;
const uint32_t kSequenceNo = 99;
const WORD kTopic = 3;

// Slots with their own tests: the instrument reply is rebuilt from differences, the certification reply
// is joined from parts, and the instrument status is never handled.
bool HasOwnTest(const TSpiSlot& slot) {
    return slot.tid == TID_RspQryInstrument || slot.tid == TID_RspDSUserCertification ||
           slot.tid == TID_RtnInstrumentStatus;
}

std::string Describe(const TCall& call) {
    return call.name + (call.hasRecord ? " record" : " null") + (call.hasInfo ? " info " : " - ") +
           std::to_string(call.errorID) + " " + call.errorMsg + " id " + std::to_string(call.requestID) +
           (call.isLast ? " last" : "") + " " + std::to_string(call.topic) + "/" +
           std::to_string(call.sequenceNo);
}

class DispatchTableTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    }

    std::vector<std::string> Expected(const TSpiSlot& slot, int records, bool withInfo) {
        const std::string name = std::string("On") + slot.message;
        const std::string shape = slot.shape;
        const std::string info = withInfo ? " info 7 err" : " - 0 ";
        const std::string id = " id " + std::to_string(kRequestID);
        const std::string bracket = " 3/" + std::to_string(kSequenceNo);
        std::vector<std::string> calls;
        if (shape == "Rtn" || shape == "ErrRtn") {
            calls.push_back("OnPackageStart null - 0  id 0" + bracket);
        }
        if (shape == "RspInfo") {
            calls.push_back(name + " null" + info + id + " last 0/0");
        }
        for (int i = 0; i < records; i++) {
            const bool last = i == records - 1;
            if (shape == "Rsp") {
                calls.push_back(name + " record" + info + id + (last ? " last" : "") + " 0/0");
            } else if (shape == "Rtn") {
                calls.push_back(name + " record - 0  id 0 0/0");
            } else if (shape == "ErrRtn") {
                calls.push_back(name + " record" + info + " id 0 0/0");
            }
        }
        if (records == 0 && shape == "Rsp") {
            calls.push_back(name + " null" + info + id + " last 0/0");
        }
        if (records == 0 && shape == "ErrRtn") {
            calls.push_back(name + " null" + info + " id 0 0/0");
        }
        if (shape == "Rtn" || shape == "ErrRtn") {
            calls.push_back("OnPackageEnd null - 0  id 0" + bracket);
        }
        return calls;
    }

    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        for (const TCall& call : m_spi.calls) {
            calls.push_back(Describe(call));
        }
        return calls;
    }

    // The decoded records handed to the slot's callback, in order.
    std::vector<std::string> Records(const TSpiSlot& slot) {
        std::vector<std::string> records;
        for (const TCall& call : m_spi.calls) {
            if (call.name == std::string("On") + slot.message && call.hasRecord) {
                records.push_back(call.record);
            }
        }
        return records;
    }
};

TEST_F(DispatchTableTest, EveryHandledSlotGetsItsRecordsInfoRequestIdAndLastFlag) {
    size_t lines = 0;
    int slotsChecked = 0;
    for (const TSpiSlot& slot : SpiSlots()) {
        if (HasOwnTest(slot)) {
            continue;
        }
        SCOPED_TRACE(slot.message);
        slotsChecked++;
        m_spi.calls.clear();
        const std::string shape = slot.shape;
        std::string content = InfoField(7, "err");
        std::vector<std::string> sent;
        if (slot.describe != nullptr) {
            for (int seed = 1; seed <= 2; seed++) {
                sent.push_back(FilledRecord(*slot.describe, seed));
                content += FieldOf(*slot.describe, sent.back());
            }
        }
        CReceived package(slot.tid, content, 'L', kRequestID, kSequenceNo);
        Dispatch(package, kTopic);
        EXPECT_EQ(Calls(), Expected(slot, static_cast<int>(sent.size()), true));
        EXPECT_EQ(Records(slot), sent);

        // One log line per record, after the callback with the flag it was given (a notification's
        // always 1, before its callback), under the handler's name.
        const std::vector<std::string> log = ResponseLines();
        ASSERT_EQ(log.size(), lines + sent.size());
        for (size_t i = 0; i < sent.size(); i++) {
            const bool last = shape == "Rtn" || i == sent.size() - 1;
            const std::string info = shape == "Rtn" ? ",RspInfo is NULL," : "7,err,";
            EXPECT_EQ(
                WithoutTime(log[lines + i])
                    .rfind(",CQrvcUserApiImpl::On" + std::string(slot.message) + ",4242,IsLast[" +
                               (last ? "1" : "0") + "]," + info + "[" + slot.describe->GetTypeName() + ",",
                           0),
                0u)
                << log[lines + i];
        }
        lines = log.size();
    }
    // 168 slots serve a message; three have their own tests.
    EXPECT_EQ(slotsChecked, 165);
}

TEST_F(DispatchTableTest, EveryHandledSlotAnswersAnEmptyPackage) {
    size_t lines = 0;
    for (const TSpiSlot& slot : SpiSlots()) {
        if (HasOwnTest(slot)) {
            continue;
        }
        SCOPED_TRACE(slot.message);
        m_spi.calls.clear();
        const std::string shape = slot.shape;
        CReceived package(slot.tid, InfoField(7, "err"), 'C', kRequestID, kSequenceNo);
        Dispatch(package, kTopic);
        // A reply without its record is still called once, as the last; a notification only brackets.
        EXPECT_EQ(Calls(), Expected(slot, 0, true));

        // Only the empty reply writes a line: the record parameter's name and NULL.
        const std::vector<std::string> log = ResponseLines();
        if (shape == "Rsp") {
            ASSERT_EQ(log.size(), lines + 1);
            std::string type = slot.describe->GetTypeName();
            type = type.substr(8, type.size() - 8 - 5);
            EXPECT_EQ(WithoutTime(log.back()), ",CQrvcUserApiImpl::On" + std::string(slot.message) +
                                                   ",4242,IsLast[1],7,err,p" + type + " NULL");
        } else {
            EXPECT_EQ(log.size(), lines);
        }
        lines = log.size();
    }
}

TEST_F(DispatchTableTest, UnhandledMessagesPassWithoutATrace) {
    std::set<uint32_t> handled;
    for (const TSpiSlot& slot : SpiSlots()) {
        handled.insert(slot.tid);
    }
    handled.erase(TID_RtnInstrumentStatus);
    handled.insert(TID_RtnDepthMarketDataDelta);
    handled.insert(TID_RtnDissemination);
    EXPECT_EQ(handled.size(), 169u);

    std::vector<uint32_t> unhandled = {0, 1, 0x5ff0, 0x6000, 0x1fff0000, 0xffffffff};
    for (const TMessage& message : Messages()) {
        if (handled.count(message.tid) == 0) {
            unhandled.push_back(message.tid);
        }
    }
    // The table's requests and the instrument status.
    EXPECT_EQ(unhandled.size(), 6u + 105u);
    for (uint32_t tid : unhandled) {
        SCOPED_TRACE(tid);
        CQRVMavoInstrumentStatusField status;
        CReceived package(tid, InfoField(1, "x") + FieldOf(CQRVMavoInstrumentStatusFieldDescribe, status));
        Dispatch(package, kTopic);
    }
    EXPECT_TRUE(m_spi.calls.empty());
    EXPECT_TRUE(ResponseLines().empty());
}

// Received bytes are untrusted: fields of every type with every length, cut off at every point, are read
// within the package (the buffer holds exactly its bytes, so a read past it is caught).
TEST_F(DispatchTableTest, EveryHandledMessageReadsArbitraryFieldsWithinThePackage) {
    std::vector<uint16_t> fieldIds = {
        CQRVMavoRspInfoFieldDescribe.GetFieldID(), CQRVMavoFirstPackageFieldDescribe.GetFieldID(),
        CQRVMavoDSAppInfoFieldDescribe.GetFieldID(), CQRVMavoDSUserCertRspDataFieldDescribe.GetFieldID()};
    for (const TSpiSlot& slot : SpiSlots()) {
        if (slot.describe != nullptr) {
            fieldIds.push_back(slot.describe->GetFieldID());
        }
    }
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    std::vector<uint32_t> tids;
    for (const TSpiSlot& slot : SpiSlots()) {
        tids.push_back(slot.tid);
    }
    tids.push_back(TID_RtnDepthMarketDataDelta);
    tids.push_back(TID_RtnDissemination);
    for (uint32_t tid : tids) {
        SCOPED_TRACE(tid);
        for (int round = 0; round < 4; round++) {
            std::string content;
            for (int f = 0; f < 3; f++) {
                const uint16_t id = fieldIds[next() % fieldIds.size()];
                std::string data(next() % 700, '\0');
                for (char& c : data) {
                    c = static_cast<char>(next());
                }
                content += dravo_vbn::test::FieldBytes(id, data);
            }
            content.resize(next() % (content.size() + 1));
            CReceived package(tid, content, round % 2 == 0 ? 'L' : 'C', next(), next());
            Dispatch(package, static_cast<WORD>(next()));
        }
    }
    EXPECT_FALSE(m_spi.calls.empty());
}

}  // namespace
}  // namespace dispatch_test
