#include "fuzz/DispatchTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channelprotocol/StaticConnectReactor.h"
#include "fuzz/DispatchSeedInputs.h"
#include "fuzz/SharedReactor.h"
#include "init/LibraryInit.h"

namespace dispatch_fuzz {
namespace {

using seeds::MessageIndex;
using seeds::StreamOf;
using seeds::TableUse;

// "%Y%m%d %H:%M:%S" before every line.
const size_t kTimeStampLength = 17;

struct TOutcome {
    TDispatchResult result;
    std::string log;
};

// What the set-ups and items of the table reach that a kept API would carry into the next input: the
// resume record (a successful login), the dialog and query counts (Dissemination), the depth store (a full
// record, then a delta on it in another input), the certificate parts held, the response log left open,
// the base of the next instrument difference. The last runs twice in a row.
TSeeds StatefulInputs() {
    TSeeds inputs;
    {
        CQRVMavoRspUserLoginField login;
        memset(static_cast<void*>(&login), 0, sizeof login);
        strcpy(login.TradingDay, "20260101");
        login.DataCenterID = 3;
        CQRVMavoRspInfoField info;
        memset(static_cast<void*>(&info), 0, sizeof info);
        CInputWriter input(0, 0);
        input.Package(0, MessageIndex(TID_RspUserLogin), 0, 0, 5, 1, 2);
        input.TableField(TableUse(CQRVMavoRspUserLoginFieldDescribe),
                         StreamOf(CQRVMavoRspUserLoginFieldDescribe, &login));
        input.TableField(TableUse(CQRVMavoRspInfoFieldDescribe),
                         StreamOf(CQRVMavoRspInfoFieldDescribe, &info));
        inputs.push_back({"login", input.Bytes()});
    }
    {
        CInputWriter input(kSetupResponseLog, 0);
        input.Package(kPackageDispatch, MessageIndex(TID_RtnDissemination), 0, 0, 0, 1, 2);
        for (int series : {1, 4}) {
            CQRVMavoDisseminationField dissemination;
            dissemination.SequenceSeries = series;
            dissemination.SequenceNo = 40 + series;
            input.TableField(TableUse(CQRVMavoDisseminationFieldDescribe),
                             StreamOf(CQRVMavoDisseminationFieldDescribe, &dissemination));
        }
        inputs.push_back({"dissemination", input.Bytes()});
    }
    const uint16_t topic = 9;
    const std::string depth = StreamOf(CQRVMavoDepthMarketDataFieldDescribe);
    {
        CInputWriter input(kSetupResponseLog, 0);
        input.Package(kPackageDispatch, MessageIndex(TID_RtnDepthMarketData), 0, topic, topic, 1, 1);
        input.TableField(TableUse(CQRVMavoDepthMarketDataFieldDescribe), depth);
        inputs.push_back({"depth", input.Bytes()});
    }
    {
        CInputWriter input(0, 0);
        input.Package(0, MessageIndex(TID_RtnDepthMarketDataDelta), 0, 0, topic, 2, 1);
        input.TableField(TableUse(CQRVMavoDepthMarketDataFieldDescribe), depth);
        inputs.push_back({"delta", input.Bytes()});
    }
    for (int part : {1, 2}) {
        CQRVMavoDSUserCertRspDataField data;
        memset(static_cast<void*>(&data), 0, sizeof data);
        strcpy(data.UserCertRspData, part == 1 ? "first" : "second");
        data.CurrentNum = part;
        data.TotalNum = 2;
        CInputWriter input(kSetupResponseLog, 0);
        input.Package(part == 1 ? kPackageContinued : 0, MessageIndex(TID_RspDSUserCertification), 0, 0, 1,
                      static_cast<uint32_t>(part), 1);
        input.TableField(TableUse(CQRVMavoDSUserCertRspDataFieldDescribe),
                         StreamOf(CQRVMavoDSUserCertRspDataFieldDescribe, &data));
        inputs.push_back({"certificate_part_" + std::to_string(part), input.Bytes()});
    }
    {
        // No first-package field: each instrument is the difference from the one before.
        CQRVMavoRspInstrumentField instrument;
        memset(static_cast<void*>(&instrument), 0, sizeof instrument);
        strcpy(instrument.InstrumentID, "ab");
        instrument.VolumeMultiple = 2;
        CInputWriter input(kSetupResponseLog, 0);
        input.Package(0, MessageIndex(TID_RspQryInstrument), 0, 0, 1, 1, 1);
        input.TableField(TableUse(CQRVMavoRspInstrumentFieldDescribe),
                         StreamOf(CQRVMavoRspInstrumentFieldDescribe, &instrument));
        inputs.push_back({"instrument_difference", input.Bytes()});
    }
    return inputs;
}

class DispatchTargetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dravo_vbn::InitLibrary();
        dravo_vbn::UseStaticConnectReactor(false, false, -1);
    }

    DispatchTargetTest() : m_LogName(m_LogDirectory.Path() + "response.log") {}

    TOutcome Run(CDispatchTarget* target, const std::string& input, bool keepApi) {
        // Emptied, or made: an API keeps its log open for appending from one input to the next.
        if (FILE* file = fopen(m_LogName.c_str(), "w")) {
            fclose(file);
        }
        TOutcome outcome;
        target->Run(reinterpret_cast<const uint8_t*>(input.data()), input.size(), keepApi, &outcome.result);
        dravo_vbn::test::SharedReactor().Reset();
        const std::string log = ReadFile(m_LogName);
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            end = end == std::string::npos ? log.size() : end + 1;
            outcome.log += log.substr(at + kTimeStampLength, end - at - kTimeStampLength);
            at = end;
        }
        return outcome;
    }

    static void ExpectSame(const TOutcome& fresh, const TOutcome& kept, const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kept.result.callbacks, fresh.result.callbacks);
        EXPECT_EQ(kept.result.resumeFile, fresh.result.resumeFile);
        EXPECT_EQ(kept.result.tradingDay, fresh.result.tradingDay);
        EXPECT_EQ(kept.result.nsReplyText, fresh.result.nsReplyText);
        EXPECT_EQ(kept.result.certificateText, fresh.result.certificateText);
        EXPECT_EQ(kept.result.submitLocalInfo, fresh.result.submitLocalInfo);
        EXPECT_EQ(kept.result.dialogCount, fresh.result.dialogCount);
        EXPECT_EQ(kept.result.queryCount, fresh.result.queryCount);
        EXPECT_EQ(kept.log, fresh.log);
    }

    CScratchFlowPath m_LogDirectory;
    std::string m_LogName;
};

// Every seed and every input of the table, run one after another (forwards, then backwards) on the kept
// API, leaves what it leaves on an API made for it alone.
TEST_F(DispatchTargetTest, AnInputOnTheKeptApiGivesWhatItGivesOnANewOne) {
    TSeeds inputs = DispatchSeeds();
    const TSeeds stateful = StatefulInputs();
    inputs.insert(inputs.end(), stateful.begin(), stateful.end());

    CDispatchTarget alone(dravo_vbn::test::SharedReactor().Get(), m_LogName);
    std::vector<TOutcome> fresh;
    for (const auto& input : inputs) {
        fresh.push_back(Run(&alone, input.second, false));
    }
    // The table's inputs change what they are meant to change.
    const TOutcome& login = fresh[fresh.size() - stateful.size()];
    EXPECT_EQ(login.result.tradingDay, "20260101");
    EXPECT_EQ(fresh[fresh.size() - stateful.size() + 1].result.dialogCount, 41);

    CDispatchTarget kept(dravo_vbn::test::SharedReactor().Get(), m_LogName);
    for (size_t i = 0; i < inputs.size(); i++) {
        ExpectSame(fresh[i], Run(&kept, inputs[i].second, true), "forwards: " + inputs[i].first);
    }
    for (size_t i = inputs.size(); i-- > 0;) {
        ExpectSame(fresh[i], Run(&kept, inputs[i].second, true), "backwards: " + inputs[i].first);
    }
}

}  // namespace
}  // namespace dispatch_fuzz
