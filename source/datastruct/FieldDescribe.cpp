/*
 * Describes the layout of a record at run time and converts records between their in-memory form
 * and a packed byte stream. Init resets the description and runs a callback that registers members
 * through AddMember, which assigns stream offsets in call order. The converters then walk that
 * table, copying text as it is and numbers in big-endian order. With plainCopy they bypass the
 * table and copy the record's raw bytes.
 */
#include "datastruct/FieldDescribe.h"

#include <cstring>

#include "event/EventMonitor.h"
#include "platform/ByteOrder.h"

namespace dravo_vbn {

namespace {

// Copies text into a fixed array of TEXT_SIZE bytes, cut to fit and NUL-padded.
void CopyText(char* to, const char* from, int size) {
    // Clearing first and copying at most size - 1 characters keeps the last byte NUL even when the
    // text is cut; a null text becomes an empty one.
    memset(to, 0, size);
    if (from != nullptr) {
        strncpy(to, from, size - 1);
    }
}

// Width of a number member on the wire; 0 for text and for codes the converters skip.
int NumberWidth(TMemberType type) {
    switch (type) {
        case MT_WORD:
            return 2;
        case MT_INT:
        case MT_FLOAT:
            return 4;
        case MT_INT64:
        case MT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

bool IsKnownType(TMemberType type) {
    return type == MT_CHAR || NumberWidth(type) != 0;
}

void HostToBigEndian(char* to, const char* from, int width) {
    switch (width) {
        case 2: {
            uint16_t v;
            // The value goes through memcpy because neither pointer need be aligned.
            // Floating-point members travel as the bit pattern of an integer of equal width.
            memcpy(&v, from, 2);
            StoreU16BE(to, v);
            break;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, from, 4);
            StoreU32BE(to, v);
            break;
        }
        // Any width other than 2 or 4 is handled as 8 bytes, which is why AddMember compares a
        // number's size with its type.
        default: {
            uint64_t v;
            memcpy(&v, from, 8);
            StoreU64BE(to, v);
            break;
        }
    }
}

void BigEndianToHost(char* to, const char* from, int width) {
    switch (width) {
        case 2: {
            uint16_t v = LoadU16BE(from);
            memcpy(to, &v, 2);
            break;
        }
        case 4: {
            uint32_t v = LoadU32BE(from);
            memcpy(to, &v, 4);
            break;
        }
        default: {
            uint64_t v = LoadU64BE(from);
            memcpy(to, &v, 8);
            break;
        }
    }
}

// Copies one member from the stream into the record.
void DecodeMember(const TMemberDescribe& member, char* record, const char* stream) {
    if (member.MemberType == MT_CHAR) {
        memcpy(record + member.StructOffset, stream + member.StreamOffset, member.Size);
    } else if (NumberWidth(member.MemberType) != 0) {
        BigEndianToHost(record + member.StructOffset, stream + member.StreamOffset, member.Size);
    }
}

}  // namespace

CFieldDescribe::CFieldDescribe(uint16_t fieldId, int structSize, const char* typeName,
                               const char* description, TDescribeMembers describeMembers)
    : CFieldDescribe() {
    Init(fieldId, structSize, typeName, description, describeMembers);
}

void CFieldDescribe::Init(uint16_t fieldId, int structSize, const char* typeName, const char* description,
                          TDescribeMembers describeMembers) {
    m_wFieldID = fieldId;
    m_nStructSize = structSize;
    m_nStreamLength = 0;
    m_nMemberCount = 0;
    CopyText(m_szTypeName, typeName, TEXT_SIZE);
    CopyText(m_szDescription, description, TEXT_SIZE);
    memset(m_Members, 0, sizeof(m_Members));
    // Has to come last: AddMember reads the record size and continues from the stream length and
    // member count reset above.
    describeMembers(this);
}

void CFieldDescribe::AddMember(TMemberType type, int structOffset, int size, const char* name, bool secret) {
    if (m_nMemberCount >= MAX_MEMBERS) {
        DESIGN_ERROR("too many members in a field description");
    }
    // Subtracting size instead of adding it to structOffset avoids integer overflow. In a 40-byte
    // record an 8-byte member may start at 32 at the latest.
    if (size <= 0 || structOffset < 0 || structOffset > m_nStructSize - size) {
        DESIGN_ERROR("field member outside its record");
    }
    // Types the converters do not know are exempt; they still take up stream space, but their
    // bytes are not converted.
    if (IsKnownType(type) && type != MT_CHAR && NumberWidth(type) != size) {
        DESIGN_ERROR("field member size does not match its type");
    }
    TMemberDescribe& member = m_Members[m_nMemberCount];
    member.MemberType = type;
    member.StructOffset = structOffset;
    // Members are packed without the record's alignment gaps. A 2-byte member at record offset 0
    // followed by an 8-byte one at 8 gets stream offsets 0 and 2, for a stream length of 10.
    // Reordering AddMember calls therefore changes the stream format.
    member.StreamOffset = m_nStreamLength;
    member.Size = size;
    CopyText(member.Name, name, TMemberDescribe::NAME_SIZE);
    member.IsSecret = secret;
    m_nStreamLength += size;
    m_nMemberCount++;
}

void CFieldDescribe::StructToStream(const char* record, char* stream, bool plainCopy) const {
    // The stream needs m_nStructSize bytes in this mode, which can exceed m_nStreamLength because
    // alignment gaps are copied too.
    if (plainCopy) {
        memcpy(stream, record, m_nStructSize);
        return;
    }
    for (int i = 0; i < m_nMemberCount; i++) {
        const TMemberDescribe& member = m_Members[i];
        if (member.MemberType == MT_CHAR) {
            memcpy(stream + member.StreamOffset, record + member.StructOffset, member.Size);
        } else if (NumberWidth(member.MemberType) != 0) {
            HostToBigEndian(stream + member.StreamOffset, record + member.StructOffset, member.Size);
        }
    }
}

// Record bytes that no converted member covers keep their previous content, unlike in
// StreamToStructShort, which clears the record first.
void CFieldDescribe::StreamToStruct(char* record, const char* stream, bool plainCopy) const {
    if (plainCopy) {
        memcpy(record, stream, m_nStructSize);
        return;
    }
    for (int i = 0; i < m_nMemberCount; i++) {
        DecodeMember(m_Members[i], record, stream);
    }
}

void CFieldDescribe::StreamToStructShort(char* record, const char* stream, bool plainCopy,
                                         int streamLength) const {
    memset(record, 0, m_nStructSize);
    if (streamLength <= 0) {
        return;
    }
    if (plainCopy) {
        memcpy(record, stream, streamLength < m_nStructSize ? streamLength : m_nStructSize);
        return;
    }
    for (int i = 0; i < m_nMemberCount; i++) {
        const TMemberDescribe& member = m_Members[i];
        // Stream offsets only increase, so once one member does not fit, no later one can. With
        // members at stream offsets 0 and 2 of sizes 2 and 8, a 9-byte stream fills the first and
        // leaves the second zero, since it would need 10 bytes.
        if (member.StreamOffset + member.Size > streamLength) {
            break;
        }
        DecodeMember(member, record, stream);
    }
}

}  // namespace dravo_vbn
