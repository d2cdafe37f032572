/*
 * Checks the catalogue of records and messages against its own definition files. The .def files
 * are expanded here into plain tables of what they state, and the tests compare those tables with
 * the descriptors, the registry and the message tables the program uses. Records and members come
 * from two passes over the same file, so both tables keep its order and the layout check can walk
 * them side by side in one sweep. Fixed totals catch an entry added to or dropped from the
 * definitions. The death tests at the end show that registering a FieldID twice ends the process.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "datastruct/FieldDescribeMap.h"
#include "event/EventMonitor.h"
#include "qrvfield/OldQrvData.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvFieldCatalogue.h"
#include "qrvfield/QrvMessages.h"
#include "qrvfield/QrvPackageDefine.h"
#include "support/CatalogueEnvironment.h"

namespace {

using dravo_vbn::CFieldDescribe;
using dravo_vbn::TMemberDescribe;
using dravo_vbn::TMemberType;

// What the definitions files state about one record type and about one member; the layout rules of
// the protocol (natural alignment, streams back to back) are applied to them here, independently.
struct TStatedRecord {
    const CFieldDescribe* describe;
    uint16_t fieldId;
    const char* typeName;
    const char* description;
    int structSize;
    int streamLength;
};

// One row per member. The typeName ties it to its record, and the rows of one record must stand
// together, in the order of the records, for CheckDescriptors to find them.
struct TStatedMember {
    const char* typeName;
    const char* name;
    TMemberType type;
    int alignment;
    int width;
    bool secret;
};

// QRV_MEMBER pastes its kind and secrecy arguments onto these prefixes. A member of kind INT,
// width 4 and secrecy PLAIN gives MT_INT, alignment 4, width 4, false. CHAR and TEXT yield the
// same type and alignment, so only the width can tell them apart in the table.
#define TEST_TYPE_CHAR dravo_vbn::MT_CHAR
#define TEST_TYPE_TEXT dravo_vbn::MT_CHAR
#define TEST_TYPE_INT dravo_vbn::MT_INT
#define TEST_TYPE_DOUBLE dravo_vbn::MT_DOUBLE
#define TEST_ALIGN_CHAR 1
#define TEST_ALIGN_TEXT 1
#define TEST_ALIGN_INT 4
#define TEST_ALIGN_DOUBLE 8
#define TEST_SECRET_SECRET true
#define TEST_SECRET_PLAIN false

// First pass: the whole row is written at the beginning of a record, and the member and end macros
// expand to nothing.
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) \
    {&type##Describe, (fieldId), #type, (description), (structSize), (streamLength)},
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)
#define QRV_FIELD_END(type)
const TStatedRecord kCurrentRecords[] = {
#include "qrvfield/QrvData.def"
};
}  // namespace
namespace old_field {
namespace {
// This table has to sit inside old_field: the older records reuse names of current ones, and the
// pasted descriptor name must resolve to the older descriptor.
const TStatedRecord kOldRecords[] = {
#include "qrvfield/OldQrvData.def"
};
}  // namespace
}  // namespace old_field
namespace {
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER

// Second pass over the same files: now the record macro is silent and each member gives a row.
// QRV_FIELD_END stays empty from the first pass.
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength)
#define QRV_MEMBER(type, name, kind, width, secrecy, initial) \
    {#type, #name, TEST_TYPE_##kind, TEST_ALIGN_##kind, (width), TEST_SECRET_##secrecy},
const TStatedMember kCurrentMembers[] = {
#include "qrvfield/QrvData.def"
};
// Needs no old_field around it, because a member row holds names only as text and looks up no
// type.
const TStatedMember kOldMembers[] = {
#include "qrvfield/OldQrvData.def"
};
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END

struct TStatedMessage {
    const char* name;
    uint32_t tid;
    const char* kind;
};

// Keeps the name, the TID constant and the kind as text; the record and use count are dropped, and
// so are the field uses.
#define QRV_MESSAGE(name, tid, kind, record, useCount) {#name, TID_##name, #kind},
#define QRV_FIELD_USE(name, type, minCount, maxCount)
const TStatedMessage kMessages[] = {
#include "qrvfield/QrvMessages.def"
};
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here instead of giving a wrong count.
template <class T, int N>
constexpr int CountOf(const T (&)[N]) {
    return N;
}

// Rounds up to the next multiple of alignment, leaving exact multiples alone: 21 with alignment 4
// gives 24 / 4 * 4 = 24, and 24 gives 27 / 4 * 4 = 24 again. Meant for values that are not
// negative and an alignment above zero.
int RoundUp(int value, int alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Checks each descriptor against its stated record and members; returns the number of members.
int CheckDescriptors(const TStatedRecord* records, int recordCount, const TStatedMember* members,
                     int memberCount) {
    // Runs on across all records and is never reset: each record consumes its own rows and leaves
    // next at the first row of the following one.
    int next = 0;
    for (int r = 0; r < recordCount; r++) {
        const TStatedRecord& stated = records[r];
        const CFieldDescribe* describe = stated.describe;
        SCOPED_TRACE(stated.typeName);
        EXPECT_EQ(describe->GetFieldID(), stated.fieldId);
        EXPECT_STREQ(describe->GetTypeName(), stated.typeName);
        EXPECT_STREQ(describe->GetDescription(), stated.description);
        EXPECT_LE(strlen(stated.description), 127u);

        // The struct offset is aligned before each member, the stream offset is not. Members of
        // width 21 (char), 4 (int) and 8 (double) get struct offsets 0, 24 and 32 but stream
        // offsets 0, 21 and 25.
        int structOffset = 0;
        int streamOffset = 0;
        int alignment = 1;
        int count = 0;
        for (; next < memberCount && strcmp(members[next].typeName, stated.typeName) == 0; next++, count++) {
            const TStatedMember& member = members[next];
            // Tested before GetMember so that no index past the limit is asked for. The break
            // leaves next on this record's rows, so later records match nothing and the final
            // check on next fails too.
            if (count >= CFieldDescribe::MAX_MEMBERS) {
                ADD_FAILURE() << "more members than a descriptor holds";
                break;
            }
            const TMemberDescribe& described = describe->GetMember(count);
            structOffset = RoundUp(structOffset, member.alignment);
            alignment = std::max(alignment, member.alignment);
            EXPECT_STREQ(described.Name, member.name);
            EXPECT_EQ(described.MemberType, member.type) << member.name;
            EXPECT_EQ(described.StructOffset, structOffset) << member.name;
            EXPECT_EQ(described.StreamOffset, streamOffset) << member.name;
            EXPECT_EQ(described.Size, member.width) << member.name;
            EXPECT_EQ(described.IsSecret, member.secret) << member.name;
            structOffset += member.width;
            streamOffset += member.width;
        }
        EXPECT_EQ(describe->GetMemberCount(), count);
        // The braces make a temporary value. The macro binds its arguments by reference, which
        // could otherwise demand a separate definition of the constant.
        EXPECT_LE(count, int{CFieldDescribe::MAX_MEMBERS});
        EXPECT_EQ(describe->GetStreamLength(), streamOffset);
        EXPECT_EQ(describe->GetStreamLength(), stated.streamLength);
        // The struct is padded at its end to its widest alignment, the stream is not. In the
        // example above the struct ends at 40 and the stream at 33.
        EXPECT_EQ(describe->GetStructSize(), RoundUp(structOffset, alignment));
        EXPECT_EQ(describe->GetStructSize(), stated.structSize);
    }
    // Rows remain if a type name differs between the two tables or the rows stand in another order
    // than the records.
    EXPECT_EQ(next, memberCount) << "members left over after the last record";
    return next;
}

}  // namespace

TEST(QrvCatalogue, EveryDescriptorFollowsTheLayoutRules) {
    ASSERT_EQ(CountOf(kCurrentRecords), 205);
    ASSERT_EQ(CountOf(old_field::kOldRecords), 4);
    EXPECT_EQ(CheckDescriptors(kCurrentRecords, CountOf(kCurrentRecords), kCurrentMembers,
                               CountOf(kCurrentMembers)),
              2579);
    EXPECT_EQ(CheckDescriptors(old_field::kOldRecords, CountOf(old_field::kOldRecords), kOldMembers,
                               CountOf(kOldMembers)),
              2628 - 2579);

    // The kinds are counted over current members only, and 1856 + 305 + 418 gives the 2579 above.
    // The equal sizes are counted over current and older records together: 112 of the 209 have no
    // padding.
    std::map<TMemberType, int> kinds;
    int equalSizes = 0;
    for (const TStatedMember& member : kCurrentMembers) {
        kinds[member.type]++;
    }
    for (const TStatedRecord& record : kCurrentRecords) {
        equalSizes += record.structSize == record.streamLength;
    }
    for (const TStatedRecord& record : old_field::kOldRecords) {
        equalSizes += record.structSize == record.streamLength;
    }
    EXPECT_EQ(kinds[dravo_vbn::MT_CHAR], 1856);
    EXPECT_EQ(kinds[dravo_vbn::MT_INT], 305);
    EXPECT_EQ(kinds[dravo_vbn::MT_DOUBLE], 418);
    EXPECT_EQ(equalSizes, 112);
}

// The test registers nothing itself, so the registry must be filled before it runs. Since the
// count equals the 205 current and 4 older records, nothing else may be registered either.
TEST(QrvCatalogue, RegistryHoldsEveryFieldIdOnce) {
    const dravo_vbn::CFieldDescribeMap* registry = dravo_vbn::GetFieldDescribeMap();
    std::set<uint16_t> ids;
    for (const TStatedRecord& record : kCurrentRecords) {
        EXPECT_TRUE(ids.insert(record.fieldId).second) << record.typeName;
        EXPECT_GE(record.fieldId, 0x3001);
        EXPECT_LE(record.fieldId, 0x3703);
        // Compares addresses: the registry must hand back the very descriptor object, not an equal
        // one.
        EXPECT_EQ(registry->Find(record.fieldId), record.describe) << record.typeName;
    }
    for (const TStatedRecord& record : old_field::kOldRecords) {
        EXPECT_TRUE(ids.insert(record.fieldId).second) << record.typeName;
        EXPECT_EQ(registry->Find(record.fieldId), record.describe) << record.typeName;
    }
    EXPECT_EQ(ids.size(), 209u);
    EXPECT_EQ(registry->GetCount(), 209);
    // A current type and its older layout: same name, different FieldIDs, both registered.
    EXPECT_STREQ(old_field::CQRVMavoReqUserLoginFieldDescribe.GetTypeName(),
                 CQRVMavoReqUserLoginFieldDescribe.GetTypeName());
    EXPECT_EQ(old_field::CQRVMavoReqUserLoginFieldDescribe.GetFieldID(), 0x9002);
    EXPECT_EQ(sizeof(old_field::CQRVMavoReqUserLoginField::IPAddress), 21u);
    EXPECT_EQ(sizeof(CQRVMavoReqUserLoginField::IPAddress), 46u);
}

TEST(QrvCatalogue, SecretMembersArePasswordsKeysAndCodes) {
    // The comparison works both ways: a new secret member must be added here, and a name listed
    // here must be secret somewhere.
    const std::set<std::string> expected = {
        "AccountPwd1",        "AccountPwd2",        "AuthCode",    "Authenticate2Password",
        "BankAccountPwd1",    "BankAccountPwd2",    "CurrentKey",  "DelegatePassword",
        "NewBankAccountPwd1", "NewBankAccountPwd2", "NewPassword", "OldBankAccountPwd1",
        "OldBankAccountPwd2", "OldPassword",        "PassWord",    "Password",
        "TradePassword"};
    std::set<std::string> secret;
    std::set<std::string> plain;
    for (const TStatedMember& member : kCurrentMembers) {
        (member.secret ? secret : plain).insert(member.name);
    }
    for (const TStatedMember& member : kOldMembers) {
        (member.secret ? secret : plain).insert(member.name);
    }
    EXPECT_EQ(secret, expected);
    // A name used by several records can land in both sets, so equality of the secret set alone
    // would not notice a record where it is plain.
    for (const std::string& name : expected) {
        EXPECT_EQ(plain.count(name), 0u) << name << " is plain somewhere";
    }
    // Kinds and encodings of passwords are not secrets.
    EXPECT_EQ(plain.count("PasswordType"), 1u);
    EXPECT_EQ(plain.count("BankAccountPwdType1"), 1u);
    EXPECT_EQ(plain.count("AccountPwdEnc1"), 1u);
}

TEST(QrvCatalogue, MessageTable) {
    ASSERT_EQ(PACKAGE_DEFINE_COUNT, 274);
    ASSERT_EQ(FIELD_USE_COUNT, 416);

    ASSERT_EQ(CountOf(kMessages), PACKAGE_DEFINE_COUNT);
    std::map<std::string, int> kinds;
    for (const TStatedMessage& message : kMessages) {
        kinds[message.kind]++;
    }
    EXPECT_EQ(kinds["Req"], 104);
    EXPECT_EQ(kinds["Rsp"], 114);
    EXPECT_EQ(kinds["Rtn"], 41);
    EXPECT_EQ(kinds["ErrRtn"], 15);

    const dravo_vbn::CFieldDescribeMap* registry = dravo_vbn::GetFieldDescribeMap();
    // Walks the shared table of field uses. Each message's uses must start where the previous
    // message's end, so the slices neither overlap nor leave gaps, and the walk must finish at the
    // table's end.
    const TFieldUse* nextUse = g_FieldUseTable;
    std::map<int, int> shapes;
    std::map<std::pair<uint32_t, uint32_t>, int> occurrences;
    std::set<uint32_t> tids;
    std::set<uint32_t> namedFields;
    for (const TPackageDefine& define : g_PackageDefineTable) {
        EXPECT_TRUE(tids.insert(define.Tid).second) << std::hex << define.Tid;
        EXPECT_EQ(define.FieldUses, nextUse) << std::hex << define.Tid;
        nextUse += define.FieldUseCount;
        shapes[define.FieldUseCount]++;
        for (uint32_t i = 0; i < define.FieldUseCount; i++) {
            const TFieldUse& use = define.FieldUses[i];
            // Stops the test here, since the next line reads through the pointer.
            ASSERT_NE(use.Describe, nullptr);
            EXPECT_EQ(use.Describe->GetFieldID(), use.FieldID);
            EXPECT_EQ(registry->Find(use.FieldID), use.Describe) << std::hex << use.FieldID;
            EXPECT_LT(use.FieldID, 0x9000u) << "older layouts travel in no message";
            occurrences[{use.MinOccur, use.MaxOccur}]++;
            namedFields.insert(use.FieldID);
        }
    }
    EXPECT_EQ(nextUse, g_FieldUseTable + FIELD_USE_COUNT);
    // The shapes account for both totals: 144 + 126 + 3 + 1 = 274 messages, and 144 + 2 * 126 + 3
    // * 3 + 11 = 416 uses. The four occurrence ranges below add up to 416 as well.
    EXPECT_EQ(shapes[1], 144);
    EXPECT_EQ(shapes[2], 126);
    EXPECT_EQ(shapes[3], 3);
    EXPECT_EQ(shapes[11], 1);
    EXPECT_EQ(occurrences[std::make_pair(1u, 1u)], 316);
    EXPECT_EQ(occurrences[std::make_pair(1u, 1000u)], 78);
    EXPECT_EQ(occurrences[std::make_pair(0u, 1u)], 13);
    EXPECT_EQ(occurrences[std::make_pair(0u, 1000u)], 9);
    // Distinct records named by messages; the other 19 of the 209 registered ones are used by
    // none.
    EXPECT_EQ(namedFields.size(), 190u);

    // Every Rsp and ErrRtn message carries the information record, and no other does.
    for (int i = 0; i < PACKAGE_DEFINE_COUNT; i++) {
        // The two tables are paired by index, which holds only while both keep the same message
        // order; the comparison of TIDs reports any drift by name.
        const TPackageDefine& define = g_PackageDefineTable[i];
        const TStatedMessage& message = kMessages[i];
        EXPECT_EQ(define.Tid, message.tid) << message.name;
        bool carriesInfo = false;
        for (uint32_t u = 0; u < define.FieldUseCount; u++) {
            carriesInfo |= define.FieldUses[u].Describe == &CQRVMavoRspInfoFieldDescribe;
        }
        EXPECT_EQ(carriesInfo, strcmp(message.kind, "Rsp") == 0 || strcmp(message.kind, "ErrRtn") == 0)
            << message.name;
    }
}

TEST(QrvCatalogue, MessageMapFindsEveryTid) {
    const CQRVCPackageDefineMap* map = GetPackageDefineMap();
    EXPECT_EQ(map->GetCount(), 274);
    for (const TPackageDefine& define : g_PackageDefineTable) {
        // Find must return the entry of the global table itself, so the address is compared.
        EXPECT_EQ(map->Find(define.Tid), &define) << std::hex << define.Tid;
    }
    // An unknown TID gives a null pointer, so callers have to test the result.
    EXPECT_EQ(map->Find(0x5057), nullptr);
    EXPECT_EQ(map->Find(0), nullptr);

    // The only message with 11 uses. Its update time record is required while its first use is
    // optional, so a delta may leave that one out.
    const TPackageDefine* delta = map->Find(TID_RtnDepthMarketDataDelta);
    ASSERT_NE(delta, nullptr);
    ASSERT_EQ(delta->FieldUseCount, 11u);
    EXPECT_EQ(delta->FieldUses[8].Describe, &CQRVMavoMarketDataUpdateTimeFieldDescribe);
    EXPECT_EQ(delta->FieldUses[8].MinOccur, 1u);
    EXPECT_EQ(delta->FieldUses[0].MinOccur, 0u);
}

// The compile-time view later code expands: TID constants and each message's record type.
static_assert(TID_RspError == 0x5000, "");
static_assert(TID_ReqUserLogin == 0x5001, "");
static_assert(TID_ErrRtnExecOrderInsert == 0x7001, "");
static_assert(TID_ErrRtnConditionalOrderInsert == 0x5556, "");
static_assert(std::is_same<TQrvMessage<TID_RspOrderInsert>::TRecord, CQRVMavoInputOrderField>::value, "");
static_assert(std::is_same<TQrvMessage<TID_RspQryOrder>::TRecord, CQRVMavoOrderField>::value, "");
static_assert(std::is_same<TQrvMessage<TID_ReqUserLogin>::TRecord, CQRVMavoReqUserLoginField>::value, "");
// TRecord can be void, and code that expands it for every message must handle that case before it
// declares a TRecord object.
static_assert(std::is_same<TQrvMessage<TID_RspError>::TRecord, void>::value, "");
static_assert(std::is_same<TQrvMessage<TID_RspQryEnableRtnMoneyPositoinChange>::TRecord, void>::value, "");

namespace {

// Writes reports where the death test looks.
class CStderrSink : public dravo_vbn::CReportSink {
public:
    // Writes the text as it comes and adds no line break, so the line breaks in the expected
    // patterns must come from the reporting code. The length is ignored, hence the line must end
    // in a null character.
    void Write(const char*, int, const char* line, int) override { fputs(line, stderr); }
};

// In the dying child: standard output and the fatal report both go to standard error.
void WatchTheStop() {
    // Static, because the global pointer set below outlives this call.
    static CStderrSink sink;
    // A death test matches only what the child writes to standard error, so descriptor 1 is
    // pointed there as well.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    dravo_vbn::g_pReportSink = &sink;
    dravo_vbn::g_nReportLevel = dravo_vbn::LOG_DEBUG;
}

}  // namespace

TEST(QrvCatalogueDeathTest, DuplicateFieldIdStopsTheProcess) {
    // Registering the catalogue a second time meets its first type again, reported at its definition.
    auto registerAgain = [] {
        WatchTheStop();
        InitQrvFieldCatalogue();
    };
    // The statement runs in a child process, so the redirected output, the replaced sink and the
    // exit do not touch the other tests. The pattern is anchored at both ends and allows no
    // further output; the line number is left open because it moves with edits to the definitions.
    EXPECT_EXIT(registerAgain(), ::testing::ExitedWithCode(1),
                "^INFO: REGISTER_FIELD, type \\[qrv\\], duplicate FieldID \\[0x00003001\\]\n"
                "EmergencyExit 1 :INFO: duplicate FieldID in REGISTER_FIELD in line [0-9]+ of file "
                "[^\n]*qrvfield/QrvData.def\n$");

    auto registerTwin = [] {
        WatchTheStop();
        // Reuses a registered FieldID in a different descriptor object that describes no members,
        // so the clash is found by the ID and not by the object's address.
        static const CFieldDescribe twin(0x3051, sizeof(CQRVMavoDepthMarketDataField),
                                         "CQRVMavoDepthMarketDataField", "", [](CFieldDescribe*) {});
        // The line and file are made up, and the expected report repeats them: it names the place
        // the caller passes in, not the place of the check.
        RegisterQrvField(&twin, 7, "twin.def");
    };
    EXPECT_EXIT(registerTwin(), ::testing::ExitedWithCode(1),
                "^INFO: REGISTER_FIELD, type \\[qrv\\], duplicate FieldID \\[0x00003051\\]\n"
                "EmergencyExit 1 :INFO: duplicate FieldID in REGISTER_FIELD in line 7 of file twin.def\n$");
}
