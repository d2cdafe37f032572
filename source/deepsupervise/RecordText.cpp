/*
 * Turns a supervision record into one '@'-separated text. A table for each record form lists
 * offsets and widths in the order the fields are written, and one template walks the table,
 * handing each member to AppendStreamField. The overloads only choose the table. The output buffer
 * itself carries the progress, since each append finds the end of the text so far.
 */
#include "deepsupervise/RecordText.h"

#include <cstring>

#include "deepsupervise/StreamField.h"

namespace dravo_deep_supervise {

namespace {

// One serialised member: its place in the record and its width. Width 0 is a field that is always empty.
struct TTextMember {
    size_t offset;
    int width;
};

// The width is the member's whole size, so its characters must lie in the record itself; a pointer
// member would have its own bytes read as text.
#define DS_TEXT_MEMBER(record, member) \
    { offsetof(record, member), static_cast<int>(sizeof(record::member)) }
// Width 0 makes the append skip the read and write only the separator, so the four between TimeB
// and TextD give five '@' in a row.
const TTextMember kEmptyMember = {0, 0};

const TTextMember kWindowsMembers[] = {
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, RecordKind),  DS_TEXT_MEMBER(TDSWindowsSystemInfo, CollectTime),
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, IPAddress1),  DS_TEXT_MEMBER(TDSWindowsSystemInfo, IPAddress2),
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, MacAddress1), DS_TEXT_MEMBER(TDSWindowsSystemInfo, MacAddress2),
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, HostName),    DS_TEXT_MEMBER(TDSWindowsSystemInfo, OSVersion),
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, DiskSerial),  DS_TEXT_MEMBER(TDSWindowsSystemInfo, CPUID),
    DS_TEXT_MEMBER(TDSWindowsSystemInfo, BIOSSerial),  DS_TEXT_MEMBER(TDSWindowsSystemInfo, VolumeInfo),
};

const TTextMember kOfflineMembers[] = {
    DS_TEXT_MEMBER(TDSOfflineInfo, RecordKind),  DS_TEXT_MEMBER(TDSOfflineInfo, CollectTime),
    DS_TEXT_MEMBER(TDSOfflineInfo, InvestorTel), DS_TEXT_MEMBER(TDSOfflineInfo, InvestorID),
    DS_TEXT_MEMBER(TDSOfflineInfo, EndMark),
};

// LayoutFlag set: the terminal's public address and the relay's.
const TTextMember kAdditionalMembers[] = {
    DS_TEXT_MEMBER(TDSAdditionalInfo, ExceptionFlag),
    DS_TEXT_MEMBER(TDSAdditionalInfo, AppID),
    DS_TEXT_MEMBER(TDSAdditionalInfo, TerminalPubNetIP),
    DS_TEXT_MEMBER(TDSAdditionalInfo, TerminalPubNetPort),
    DS_TEXT_MEMBER(TDSAdditionalInfo, TerminalLoginTime),
    DS_TEXT_MEMBER(TDSAdditionalInfo, RelayID),
    DS_TEXT_MEMBER(TDSAdditionalInfo, AddressC),
    DS_TEXT_MEMBER(TDSAdditionalInfo, PortC),
    DS_TEXT_MEMBER(TDSAdditionalInfo, DataC),
    DS_TEXT_MEMBER(TDSAdditionalInfo, TextD),
    DS_TEXT_MEMBER(TDSAdditionalInfo, FlagD),
};

// LayoutFlag zero: the B members, and four empty fields so both forms have eleven.
const TTextMember kAdditionalMembersB[] = {
    DS_TEXT_MEMBER(TDSAdditionalInfo, ExceptionFlag),
    DS_TEXT_MEMBER(TDSAdditionalInfo, AppID),
    DS_TEXT_MEMBER(TDSAdditionalInfo, AddressB),
    DS_TEXT_MEMBER(TDSAdditionalInfo, PortB),
    DS_TEXT_MEMBER(TDSAdditionalInfo, TimeB),
    kEmptyMember,
    kEmptyMember,
    kEmptyMember,
    kEmptyMember,
    DS_TEXT_MEMBER(TDSAdditionalInfo, TextD),
    DS_TEXT_MEMBER(TDSAdditionalInfo, FlagD),
};

#undef DS_TEXT_MEMBER

// A member is read within its width, so a text that fills its member without a terminator stays inside it.
template <size_t N>
int Serialize(const void* record, const TTextMember (&members)[N], char* out, int outSize) {
    if (outSize <= 0) {
        return -2;
    }
    // The append searches for the terminator to find where to write, so the first field needs an
    // empty string here.
    memset(out, 0, outSize);
    const char* bytes = static_cast<const char*>(record);
    for (const TTextMember& member : members) {
        int result = AppendStreamField(out, outSize, bytes + member.offset, member.width);
        if (result != 0) {
            return result;
        }
    }
    // Each successful append ends in '@', so even a record of empty fields leaves one to remove.
    // That '@' needs room too: a text of 10 characters takes 12 bytes of out.
    out[strlen(out) - 1] = '\0';
    return 0;
}

}  // namespace

int SerializeRecord(const TDSWindowsSystemInfo& record, char* out, int outSize) {
    return Serialize(&record, kWindowsMembers, out, outSize);
}

int SerializeRecord(const TDSOfflineInfo& record, char* out, int outSize) {
    return Serialize(&record, kOfflineMembers, out, outSize);
}

int SerializeRecord(const TDSAdditionalInfo& record, char* out, int outSize) {
    // Both tables must have the same number of entries, or the conditional would yield pointers
    // and N could not be deduced.
    return Serialize(&record, record.LayoutFlag != 0 ? kAdditionalMembers : kAdditionalMembersB, out,
                     outSize);
}

}  // namespace dravo_deep_supervise
