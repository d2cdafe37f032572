// Descriptor of one field record type: its members, and the conversion between record and big-endian stream.
#pragma once

#include <cstdint>

#include "datastruct/MemberDescribe.h"

namespace dravo_vbn {

class CFieldDescribe;

// Appends a type's members to its descriptor (AddMember) and registers it.
typedef void (*TDescribeMembers)(CFieldDescribe* describe);

class CFieldDescribe {
public:
    static const int MAX_MEMBERS = 80;
    static const int TEXT_SIZE = 128;

    // Stores the identity, starts with no members and calls describeMembers.
    CFieldDescribe(uint16_t fieldId, int structSize, const char* typeName, const char* description,
                   TDescribeMembers describeMembers);
    // An empty descriptor, constant-initialised, for a global that Init sets up at load.
    constexpr CFieldDescribe()
        : m_wFieldID(0),
          m_szDescription{},
          m_nStructSize(0),
          m_nStreamLength(0),
          m_nMemberCount(0),
          m_szTypeName{},
          m_Members{} {}

    // What the constructor with the same arguments does, on an existing descriptor.
    void Init(uint16_t fieldId, int structSize, const char* typeName, const char* description,
              TDescribeMembers describeMembers);

    CFieldDescribe(const CFieldDescribe&) = delete;
    CFieldDescribe& operator=(const CFieldDescribe&) = delete;

    // Appends a member at the current end of the stream. A member that breaks the descriptor's
    // limits (more than 80, outside the record, a number of the wrong width) is a design error.
    void AddMember(TMemberType type, int structOffset, int size, const char* name, bool secret = false);

    void StructToStream(const char* record, char* stream, bool plainCopy) const;
    // stream holds at least GetStreamLength() bytes (GetStructSize() in plain-copy mode).
    void StreamToStruct(char* record, const char* stream, bool plainCopy) const;
    // stream holds streamLength bytes, fewer than the full length: the record is zeroed and gets
    // every member that lies wholly within them.
    void StreamToStructShort(char* record, const char* stream, bool plainCopy, int streamLength) const;

    uint16_t GetFieldID() const { return m_wFieldID; }
    const char* GetDescription() const { return m_szDescription; }
    int GetStructSize() const { return m_nStructSize; }
    int GetStreamLength() const { return m_nStreamLength; }
    int GetMemberCount() const { return m_nMemberCount; }
    const char* GetTypeName() const { return m_szTypeName; }
    const TMemberDescribe& GetMember(int index) const { return m_Members[index]; }

private:
    uint16_t m_wFieldID;
    char m_szDescription[TEXT_SIZE];
    int m_nStructSize;
    int m_nStreamLength;
    int m_nMemberCount;
    char m_szTypeName[TEXT_SIZE];
    TMemberDescribe m_Members[MAX_MEMBERS];
};

}  // namespace dravo_vbn
