// The dispatcher's rules beyond the shapes: the last flag against the chain and other field types,
// several information records, missing and cut-off fields, the callback object removed mid-package,
// no callback object at all, and the handlers that feed the instrument differences, the market-data
// store, flow control and the topic counts.
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"

namespace dispatch_test {
namespace {

// The record and its seed are tied together: the same seed gives the same bytes, so a test can
// compare what a callback received with a fresh FilledRecord of that seed.
std::string Order(int seed) {
    return FieldOf(CQRVMavoOrderFieldDescribe, FilledRecord(CQRVMavoOrderFieldDescribe, seed));
}

// Filters by callback name and keeps the call order, so other callbacks in between do not shift
// the positions. Comparing the whole vector therefore checks the number of calls as well as their
// flags.
std::vector<bool> LastFlags(const std::vector<TCall>& calls, const std::string& name) {
    std::vector<bool> flags;
    for (const TCall& call : calls) {
        if (call.name == name) {
            flags.push_back(call.isLast);
        }
    }
    return flags;
}

TEST_F(DispatchTest, OnlyTheLastRecordOfAChainLastPackageIsLast) {
    const std::string orders = Order(1) + Order(2) + Order(3);
    // The chain marker 'L' says that no further package of this reply follows, so the third order
    // closes the whole reply. With 'C' below, the same three records are followed by more packages
    // and none may be flagged.
    CReceived last(TID_RspQryOrder, orders, 'L');
    Dispatch(last);
    EXPECT_EQ(LastFlags(m_spi.calls, "OnRspQryOrder"), (std::vector<bool>{false, false, true}));

    // The recorder adds up calls over packages; without this the second comparison would see six
    // flags.
    m_spi.calls.clear();
    CReceived more(TID_RspQryOrder, orders, 'C');
    Dispatch(more);
    EXPECT_EQ(LastFlags(m_spi.calls, "OnRspQryOrder"), (std::vector<bool>{false, false, false}));
}

TEST_F(DispatchTest, OtherFieldTypesAreSkippedAndDoNotCountForTheLastFlag) {
    const std::string trade =
        FieldOf(CQRVMavoTradeFieldDescribe, FilledRecord(CQRVMavoTradeFieldDescribe, 9));
    // A trade stands before, between and after the orders. The one at the end matters most:
    // Order(2) must be flagged last although it is not the last field of the package, so the flag
    // depends on whether another order follows, not on whether the content ends.
    CReceived package(TID_RspQryOrder, trade + Order(1) + trade + Order(2) + trade, 'L');
    Dispatch(package);
    ASSERT_EQ(m_spi.calls.size(), 2u);
    EXPECT_EQ(m_spi.calls[0].record, FilledRecord(CQRVMavoOrderFieldDescribe, 1));
    EXPECT_EQ(m_spi.calls[1].record, FilledRecord(CQRVMavoOrderFieldDescribe, 2));
    EXPECT_EQ(LastFlags(m_spi.calls, "OnRspQryOrder"), (std::vector<bool>{false, true}));
}

TEST_F(DispatchTest, TheFirstOfSeveralInformationRecordsGoesWithEveryRecord) {
    const std::string action =
        FieldOf(CQRVMavoOrderActionFieldDescribe, FilledRecord(CQRVMavoOrderActionFieldDescribe, 1));
    // The first action stands before any information field and still has to receive error 11, so
    // the information record must be found before the first callback is made. The second action
    // follows "first" and precedes "second", and also gets 11.
    CReceived package(TID_RspOrderAction, action + InfoField(11, "first") + action + InfoField(12, "second"));
    Dispatch(package);
    ASSERT_EQ(m_spi.calls.size(), 2u);
    for (const TCall& call : m_spi.calls) {
        EXPECT_TRUE(call.hasInfo);
        EXPECT_EQ(call.errorID, 11);
        EXPECT_EQ(call.errorMsg, "first");
    }
}

TEST_F(DispatchTest, MissingInformationAndBareErrorReplies) {
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    // An order without an information field: the callback gets a null info pointer, and the log
    // line carries a fixed text in place of the error id and message.
    CReceived withoutInfo(TID_RspQryOrder, Order(1), 'L', 5);
    Dispatch(withoutInfo);
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_FALSE(m_spi.calls[0].hasInfo);
    ASSERT_EQ(ResponseLines().size(), 1u);
    // Searching with rfind from position 0 finds only a match at the very start, so the result 0
    // means that the line begins with this text. The record's members after its type name are left
    // unchecked.
    EXPECT_EQ(
        WithoutTime(ResponseLines()[0])
            .rfind(",CQrvcUserApiImpl::OnRspQryOrder,5,IsLast[1],,RspInfo is NULL,[CQRVMavoOrderField,", 0),
        0u);

    // The bare error reply without any field: one call as the last, no line.
    m_spi.calls.clear();
    // The chain marker is 'C' on purpose: a reply without any field is still reported as the last
    // one, whatever the marker says.
    CReceived bare(TID_RspError, "", 'C', 6);
    Dispatch(bare);
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_EQ(m_spi.calls[0].name, "OnRspError");
    EXPECT_FALSE(m_spi.calls[0].hasInfo);
    EXPECT_EQ(m_spi.calls[0].requestID, 6);
    EXPECT_TRUE(m_spi.calls[0].isLast);
    // The log is not emptied between the packages, so the one line is still that of the order
    // reply above.
    EXPECT_EQ(ResponseLines().size(), 1u);
}

TEST_F(DispatchTest, ReceivedFieldsAreReadWithinTheirBounds) {
    // A field shorter than its record gives the members it holds whole and zero for the rest.
    const std::string whole = FilledRecord(CQRVMavoOrderFieldDescribe, 1);
    std::string stream(CQRVMavoOrderFieldDescribe.GetStreamLength(), '\0');
    // Turns the memory layout into the stream layout, in which the field travels. The buffer must
    // already have the full stream length, as the call writes through a bare pointer.
    CQRVMavoOrderFieldDescribe.StructToStream(whole.data(), &stream[0], false);
    const TMemberDescribe& second = CQRVMavoOrderFieldDescribe.GetMember(1);
    // One byte past the end of the second member, so the field holds two whole members and a
    // fragment of the third. With a stream offset of 11 and a size of 13, for example, cut would
    // be 25.
    const int cut = second.StreamOffset + second.Size + 1;
    const std::string shortField =
        dravo_vbn::test::FieldBytes(CQRVMavoOrderFieldDescribe.GetFieldID(), stream.substr(0, cut));
    // Then a field whose stated length runs past the package: the walk ends before it.
    std::string cutOff = Order(2);
    // The field's header still states the full length, which is now one byte more than the package
    // holds.
    cutOff.resize(cutOff.size() - 1);

    CReceived package(TID_RspQryOrder, Order(3) + shortField + cutOff, 'L');
    Dispatch(package);
    ASSERT_EQ(m_spi.calls.size(), 2u);
    EXPECT_EQ(m_spi.calls[0].record, FilledRecord(CQRVMavoOrderFieldDescribe, 3));
    std::string expected(whole.size(), '\0');
    // The expected record is in memory layout, so this uses the struct offset, where the cut above
    // used the stream offset. Everything from here on stays zero, including the third member,
    // whose single received byte must not show up.
    const int kept = second.StructOffset + second.Size;
    expected.replace(0, kept, whole, 0, kept);
    EXPECT_EQ(m_spi.calls[1].record, expected);
    // The shortened field is the last record although Order(2) was begun after it: a field that is
    // cut off is not delivered and does not count as a following record either.
    EXPECT_EQ(LastFlags(m_spi.calls, "OnRspQryOrder"), (std::vector<bool>{false, true}));
}

// Removes itself from the API at its first record.
class CLeavingSpi : public CAllSlotsSpi {
public:
    // Must be set before the first package is dispatched, as the callback uses it unchecked.
    CMavoQrvcUserApi* api = nullptr;
    void OnRspQryOrder(CQRVMavoOrderField* record, CQRVMavoRspInfoField* info, int id, bool isLast) override {
        // Recorded before leaving, so that the one permitted call shows up in the list.
        CAllSlotsSpi::OnRspQryOrder(record, info, id, isLast);
        // This runs while the dispatcher is still inside the package. The dispatcher therefore has
        // to look at the registered object anew for each record and cannot keep the pointer it
        // started with.
        api->RegisterSpi(nullptr);
    }
};

TEST_F(DispatchTest, ACallbackObjectRemovedMidPackageGetsNoMoreCalls) {
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    CLeavingSpi leaving;
    leaving.api = m_api;
    m_api->RegisterSpi(&leaving);
    CReceived package(TID_RspQryOrder, Order(1) + Order(2), 'L');
    Dispatch(package);
    // A single entry also shows that a reply package is not bracketed by start and end calls.
    EXPECT_EQ(leaving.calls.size(), 1u);
    // Both records are still logged; the second without a callback object, so not last.
    const std::vector<std::string> lines = ResponseLines();
    ASSERT_EQ(lines.size(), 2u);
    // The first record is not the last because Order(2) follows it in the package.
    EXPECT_NE(lines[0].find("IsLast[0]"), std::string::npos);
    EXPECT_NE(lines[1].find("IsLast[0]"), std::string::npos);
}

// Counts the response-log lines present when each trade or order reply arrives.
class CLogOrderSpi : public CAllSlotsSpi {
public:
    // Supplied by the test before dispatching; calling an empty std::function would throw.
    std::function<size_t()> lines;
    std::vector<size_t> seen;
    // Neither override passes the call on to the base class, so this object fills only the list of
    // line counts and leaves the recorded calls empty.
    void OnRtnTrade(CQRVMavoTradeField*) override { seen.push_back(lines()); }
    void OnRspQryOrder(CQRVMavoOrderField*, CQRVMavoRspInfoField*, int, bool) override {
        seen.push_back(lines());
    }
};

TEST_F(DispatchTest, NotificationsAreLoggedBeforeTheirCallbackRepliesAfter) {
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    CLogOrderSpi spi;
    // Evaluated inside each callback, so it gives the state of the log at that moment and not
    // after the package.
    spi.lines = [this] { return ResponseLines().size(); };
    m_api->RegisterSpi(&spi);
    const std::string trade =
        FieldOf(CQRVMavoTradeFieldDescribe, FilledRecord(CQRVMavoTradeFieldDescribe, 1));
    CReceived trades(TID_RtnTrade, trade + trade);
    Dispatch(trades);
    CReceived orders(TID_RspQryOrder, Order(1) + Order(2));
    Dispatch(orders);
    // The first trade finds its own line already written (1), the second finds two. The first
    // order still finds two, as its line comes only after the callback; the second order then
    // finds three, and its own line becomes the fourth.
    EXPECT_EQ(spi.seen, (std::vector<size_t>{1, 2, 2, 3}));
}

TEST_F(DispatchTest, WithoutACallbackObjectRecordsAreStillLoggedAndNothingIsCalled) {
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    m_api->RegisterSpi(nullptr);
    // Order(2) ends an 'L' package and would be flagged last if someone were registered; the
    // checks below expect 0 for it.
    CReceived orders(TID_RspQryOrder, Order(1) + Order(2), 'L');
    Dispatch(orders);
    CReceived empty(TID_RspOrderInsert, InfoField(1, "x"));
    Dispatch(empty);
    CReceived errRtn(TID_ErrRtnOrderInsert,
                     InfoField(1, "x") + FieldOf(CQRVMavoInputOrderFieldDescribe,
                                                 FilledRecord(CQRVMavoInputOrderFieldDescribe, 1)));
    Dispatch(errRtn);
    const std::vector<std::string> lines = ResponseLines();
    // Two reply lines and the error notification's, all not last; no line for the empty reply.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("IsLast[0]"), std::string::npos) << line;
    }
    EXPECT_NE(lines[2].find("OnErrRtnOrderInsert"), std::string::npos);
    EXPECT_TRUE(m_spi.calls.empty());
}

CQRVMavoRspInstrumentField Instrument(int seed) {
    CQRVMavoRspInstrumentField record;
    const std::string bytes = FilledRecord(CQRVMavoRspInstrumentFieldDescribe, seed);
    // FilledRecord returns the memory image of the record as a string, which must hold at least
    // sizeof record bytes for this copy.
    memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
    return record;
}

// The member-wise difference after - before, as the server sends it (texts and numbers alike are
// differences of their bytes).
CQRVMavoRspInstrumentField Difference(const CQRVMavoRspInstrumentField& after,
                                      const CQRVMavoRspInstrumentField& before) {
    CQRVMavoRspInstrumentField difference;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&after);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&before);
    unsigned char* d = reinterpret_cast<unsigned char*>(&difference);
    for (size_t i = 0; i < sizeof difference; i++) {
        // Each byte wraps at 256 by itself, with no borrow from its neighbour. For 3 after 5 the
        // difference is 254, and 5 + 254 = 259 gives 3 again as a byte. This is why one loop
        // serves texts, integers and floating-point members alike.
        d[i] = static_cast<unsigned char>(a[i] - b[i]);
    }
    return difference;
}

std::string Bytes(const CQRVMavoRspInstrumentField& record) {
    // Takes the full size of the struct, so comparisons with a received record cover every byte,
    // padding included.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string FirstPackage(char marker) {
    CQRVMavoFirstPackageField first;
    // With '1' the receiver starts from an all-zero record, so the first instrument that follows
    // can be sent as it is: its difference from zero is the record itself.
    first.IsFirstPackage = marker;
    return FieldOf(CQRVMavoFirstPackageFieldDescribe, first);
}

std::string InstrumentField(const CQRVMavoRspInstrumentField& record) {
    return FieldOf(CQRVMavoRspInstrumentFieldDescribe, record);
}

TEST_F(DispatchTest, InstrumentRepliesAreRebuiltFromByteWiseDifferences) {
    const CQRVMavoRspInstrumentField a = Instrument(1), b = Instrument(2), c = Instrument(3),
                                     d = Instrument(4);
    // The running record goes from zero to a, and then a + (b - a) gives b. The order of the
    // fields matters, as each difference builds on the record just before it.
    CReceived first(TID_RspQryInstrument,
                    FirstPackage('1') + InstrumentField(a) + InstrumentField(Difference(b, a)), 'C');
    Dispatch(first);
    // The next package, without the marker, goes on from the last record.
    CReceived next(TID_RspQryInstrument, InstrumentField(Difference(c, b)), 'L');
    Dispatch(next);
    // A new marker starts again from zero.
    CReceived again(TID_RspQryInstrument, FirstPackage('1') + InstrumentField(d));
    Dispatch(again);
    ASSERT_EQ(m_spi.calls.size(), 4u);
    EXPECT_EQ(m_spi.calls[0].record, Bytes(a));
    EXPECT_EQ(m_spi.calls[1].record, Bytes(b));
    EXPECT_EQ(m_spi.calls[2].record, Bytes(c));
    // Getting d unchanged shows that the marker dropped c; otherwise the callback would have
    // received the bytes of c + d.
    EXPECT_EQ(m_spi.calls[3].record, Bytes(d));
    EXPECT_EQ(LastFlags(m_spi.calls, "OnRspQryInstrument"), (std::vector<bool>{false, false, true, true}));
}

TEST_F(DispatchTest, InstrumentDifferencesWaitForACallbackObject) {
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    const CQRVMavoRspInstrumentField a = Instrument(1), b = Instrument(2);
    CReceived first(TID_RspQryInstrument, FirstPackage('1') + InstrumentField(a));
    // Sets the running record to a, with the callback object registered.
    Dispatch(first);
    // Unheard, the difference changes nothing: the log shows it as received.
    m_api->RegisterSpi(nullptr);
    // Sent twice, first unheard and then heard. If the first sending had been added to the running
    // record, the second would give b + (b - a) instead of b.
    const CQRVMavoRspInstrumentField difference = Difference(b, a);
    CReceived unheard(TID_RspQryInstrument, InstrumentField(difference));
    Dispatch(unheard);
    m_api->RegisterSpi(&m_spi);
    CReceived heard(TID_RspQryInstrument, InstrumentField(difference));
    Dispatch(heard);
    // The calls for a and b; the unheard package made none.
    ASSERT_EQ(m_spi.calls.size(), 2u);
    EXPECT_EQ(m_spi.calls[1].record, Bytes(b));
    const std::vector<std::string> lines = ResponseLines();
    ASSERT_EQ(lines.size(), 3u);
    // Unheard, the line shows the raw difference and a last flag of 0. The line after it shows the
    // rebuilt record b with a flag of 1, although both packages had the same content.
    EXPECT_EQ(WithoutTime(lines[1]), ",CQrvcUserApiImpl::OnRspQryInstrument,0,IsLast[0],,RspInfo is NULL," +
                                         Dump(&difference, CQRVMavoRspInstrumentFieldDescribe));
    EXPECT_EQ(WithoutTime(lines[2]), ",CQrvcUserApiImpl::OnRspQryInstrument,0,IsLast[1],,RspInfo is NULL," +
                                         Dump(&b, CQRVMavoRspInstrumentFieldDescribe));
}

TEST_F(DispatchTest, FullMarketDataFeedsTheStoreThatDeltasBuildOn) {
    // Received while no one listens, a full record still becomes the state that the next delta adds to.
    m_api->RegisterSpi(nullptr);
    CQRVMavoDepthMarketDataField full;
    snprintf(full.InstrumentID, sizeof full.InstrumentID, "%s", "ag2412");
    full.LastPrice = 5012.5;
    full.Volume = 77;
    CReceived snapshot(TID_RtnDepthMarketData, FieldOf(CQRVMavoDepthMarketDataFieldDescribe, full), 'L', 9,
                       1);
    // The topic given here and the instrument id together select the record in the store; the
    // delta has to arrive with the same pair to find it.
    Dispatch(snapshot, 9);
    m_api->RegisterSpi(&m_spi);

    CQRVMavoDepthMarketDataField delta;
    // Every member of a delta is added to the stored one, so all but the changed member have to be
    // zero. Only the instrument id is then filled in, to select the record.
    memset(static_cast<void*>(&delta), 0, sizeof delta);
    snprintf(delta.InstrumentID, sizeof delta.InstrumentID, "%s", "ag2412");
    delta.Volume = 3;
    CReceived update(TID_RtnDepthMarketDataDelta, FieldOf(CQRVMavoDepthMarketDataFieldDescribe, delta), 'L',
                     9, 2);
    Dispatch(update, 9);
    // One record between its two package brackets, all from the delta's package: the unheard
    // snapshot gave no brackets either.
    ASSERT_EQ(m_spi.calls.size(), 3u);
    EXPECT_EQ(m_spi.calls[0].name, "OnPackageStart");
    EXPECT_EQ(m_spi.calls[0].topic, 9);
    EXPECT_EQ(m_spi.calls[0].sequenceNo, 2);
    EXPECT_EQ(m_spi.calls[1].name, "OnRtnDepthMarketData");
    CQRVMavoDepthMarketDataField rebuilt;
    ASSERT_EQ(m_spi.calls[1].record.size(), sizeof rebuilt);
    memcpy(static_cast<void*>(&rebuilt), m_spi.calls[1].record.data(), sizeof rebuilt);
    EXPECT_STREQ(rebuilt.InstrumentID, "ag2412");
    EXPECT_EQ(rebuilt.LastPrice, 5012.5);
    // The stored 77 plus the delta's 3. The price stays at 5012.5 because the delta carries zero
    // for it.
    EXPECT_EQ(rebuilt.Volume, 80);
    EXPECT_EQ(m_spi.calls[2].name, "OnPackageEnd");

    // The same instrument under another topic is another record: the delta starts from zero there.
    m_spi.calls.clear();
    CReceived elsewhere(TID_RtnDepthMarketDataDelta, FieldOf(CQRVMavoDepthMarketDataFieldDescribe, delta),
                        'L', 8, 3);
    // Topic 8 has no record of ag2412 yet, so the delta is added to zeros: the volume is 0 + 3 and
    // the price stays 0, whatever topic 9 holds.
    Dispatch(elsewhere, 8);
    ASSERT_EQ(m_spi.calls.size(), 3u);
    memcpy(static_cast<void*>(&rebuilt), m_spi.calls[1].record.data(), sizeof rebuilt);
    EXPECT_EQ(rebuilt.Volume, 3);
    EXPECT_EQ(rebuilt.LastPrice, 0.0);
}

// Takes depth records in the store's forms and keeps what it was given: a full record's stream form with
// the store's copy, a rebuilt record (with no stream form) as stored.
class CStoreFormSpi : public CAllSlotsSpi {
public:
    struct TTaken {
        // Empty for a rebuilt record, which tells the two kinds of entry apart.
        std::string stream;
        // The pointer is kept as given and not the record behind it, so a test can compare
        // addresses with the store; reading through it shows the store's present state, not that
        // of the call.
        const CQRVMavoDepthMarketDataField* stored;
    };

    // Answering true directs depth records to the two callbacks below in place of
    // OnRtnDepthMarketData, as long as the response log is closed.
    bool TakesStoredDepthMarketData() override { return true; }
    void OnRtnReceivedDepthMarketData(const char* stream,
                                      const CQRVMavoDepthMarketDataField* stored) override {
        // The length is passed explicitly because a stream form can contain zero bytes, at which a
        // plain C string would end.
        taken.push_back(
            {std::string(stream, CQRVMavoDepthMarketDataFieldDescribe.GetStreamLength()), stored});
    }
    void OnRtnRebuiltDepthMarketData(const CQRVMavoDepthMarketDataField* rebuilt) override {
        taken.push_back({std::string(), rebuilt});
    }

    std::vector<TTaken> taken;
};

TEST_F(DispatchTest, ACallbackObjectOfTheStoresFormsGetsWhatTheStoreHolds) {
    const CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    CStoreFormSpi spi;
    m_api->RegisterSpi(&spi);
    const std::string filled = FilledRecord(describe, 1);
    CQRVMavoDepthMarketDataField tiny;
    memset(static_cast<void*>(&tiny), 0, sizeof tiny);
    snprintf(tiny.InstrumentID, sizeof tiny.InstrumentID, "%s", "ag2412");
    // A value so close to zero that the store keeps it as 0.0, while the stream must still carry
    // the number received.
    tiny.LastPrice = 5e-10;
    tiny.Volume = 77;
    const std::string tinyBytes(reinterpret_cast<const char*>(&tiny), sizeof tiny);
    CReceived snapshot(TID_RtnDepthMarketData, FieldOf(describe, filled) + FieldOf(describe, tiny), 'L', 9,
                       1);
    Dispatch(snapshot, 9);

    ASSERT_EQ(spi.taken.size(), 2u);
    // Points into the string filled, which therefore has to stay alive and unchanged while the id
    // is used.
    const char* filledID = reinterpret_cast<const CQRVMavoDepthMarketDataField*>(filled.data())->InstrumentID;
    EXPECT_EQ(spi.taken[0].stream, StreamOf(describe, filled));
    // Compares addresses, not contents: the callback is handed the store's own record and no copy
    // of it.
    EXPECT_EQ(spi.taken[0].stored, &m_api->Store().Find(9, filledID)->Depth);
    // The stream as received, the stored copy normalised.
    EXPECT_EQ(spi.taken[1].stream, StreamOf(describe, tinyBytes));
    EXPECT_EQ(spi.taken[1].stored, &m_api->Store().Find(9, "ag2412")->Depth);
    EXPECT_EQ(spi.taken[1].stored->LastPrice, 0.0);

    CQRVMavoDepthMarketDataField delta;
    memset(static_cast<void*>(&delta), 0, sizeof delta);
    snprintf(delta.InstrumentID, sizeof delta.InstrumentID, "%s", "ag2412");
    delta.Volume = 3;
    CReceived update(TID_RtnDepthMarketDataDelta, FieldOf(describe, delta), 'L', 9, 2);
    Dispatch(update, 9);
    ASSERT_EQ(spi.taken.size(), 3u);
    EXPECT_EQ(spi.taken[2].stored, &m_api->Store().Find(9, "ag2412")->Depth);
    // 77 from the snapshot plus 3, read from the same stored record that the second entry points
    // to.
    EXPECT_EQ(spi.taken[2].stored->Volume, 80);

    // While the response log is open, full records go the way of every other callback object, decoded.
    ASSERT_EQ(m_api->OpenResponseLog(LogPath().c_str()), 0);
    // The same snapshot package goes through once more; only the open log makes its records take
    // the other way.
    Dispatch(snapshot, 9);
    EXPECT_EQ(spi.taken.size(), 3u);
    std::vector<std::string> names;
    for (const TCall& call : spi.calls) {
        names.push_back(call.name);
    }
    // The first two pairs of brackets are empty because the snapshot and the delta went into the
    // taken list. Only the third package has its two records here, at positions 5 and 6.
    EXPECT_EQ(names, (std::vector<std::string>{"OnPackageStart", "OnPackageEnd", "OnPackageStart",
                                               "OnPackageEnd", "OnPackageStart", "OnRtnDepthMarketData",
                                               "OnRtnDepthMarketData", "OnPackageEnd"}));
    EXPECT_EQ(spi.calls[5].record, filled);
    // The decoded record keeps the price 5e-10 as received, so this way does not pass on the
    // store's normalised copy.
    EXPECT_EQ(spi.calls[6].record, tinyBytes);
}

TEST_F(DispatchTest, LimitsRepliesReachFlowControlWithoutACallbackObject) {
    m_api->OpenRequestFlows();
    m_api->RegisterSpi(nullptr);
    CQRVMavoApiReqLimitField limits;
    limits.TradeUnlimitSec = -1;  // the start phase ends with the first request
    limits.TradeUnFinishPerSec = 1;
    CReceived reply(TID_RspApiReqLimit, FieldOf(CQRVMavoApiReqLimitFieldDescribe, limits) + InfoField(0, ""));
    // The limits have to take effect here although no callback object is registered, as the
    // requests below depend on them.
    Dispatch(reply);
    CQRVMavoInputOrderField order;
    EXPECT_EQ(m_api->ReqOrderInsert(&order, 1), 0);  // ends the start phase
    // No reply is dispatched between the requests, so nothing sent is answered by the time the
    // third one is tried.
    EXPECT_EQ(m_api->ReqOrderInsert(&order, 2), 0);
    // One request unanswered is the most allowed.
    EXPECT_EQ(m_api->ReqOrderInsert(&order, 3), -2);
    // The request refused with -2 was not sent either.
    EXPECT_EQ(m_api->Sent(true).size(), 2u);
}

TEST_F(DispatchTest, DisseminationSetsTheCountOfEachNamedTopic) {
    CQRVMavoDisseminationField query;
    // The series names the topic and SequenceNo is the count that its subscriber takes over.
    query.SequenceSeries = 4;
    query.SequenceNo = 17;
    CQRVMavoDisseminationField unknown;
    // This record comes second, so its topic number must not disturb the count already set for
    // topic 4.
    unknown.SequenceSeries = 99;
    unknown.SequenceNo = 5;
    CReceived package(TID_RtnDissemination, FieldOf(CQRVMavoDisseminationFieldDescribe, query) +
                                                FieldOf(CQRVMavoDisseminationFieldDescribe, unknown));
    Dispatch(package);
    EXPECT_EQ(m_api->GetSubscriber(4)->GetReceivedCount(), 17);
    // A topic the package does not name keeps its count.
    EXPECT_EQ(m_api->GetSubscriber(1)->GetReceivedCount(), 0);
    EXPECT_TRUE(m_spi.calls.empty());
}

}  // namespace
}  // namespace dispatch_test
