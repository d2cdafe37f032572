// Walk over the tagged fields of a field set's bytes, optionally limited to one field type.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"

namespace dravo_vbn {

class CFieldIterator {
public:
    // Positioned on the first field in [begin, end) that passes the filter (null: every field).
    CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter, bool plainCopy);

    // Moves on to the next field that passes the filter.
    void Next();
    // No current field: the walk is over (a cut-off field also ends it).
    bool IsEnd() const { return m_pCurrent == nullptr; }

    // Decodes the current field into record with the filter's descriptor. Returns the stream length
    // (record size in plain-copy mode), 0 when there is no current field or no filter.
    int Retrieve(void* record) const;

    uint16_t GetFieldID() const { return m_wFieldID; }
    uint16_t GetFieldLength() const { return m_wLength; }
    const char* GetFieldData() const { return m_pCurrent; }
    bool IsPlainCopy() const { return m_bPlainCopy; }

private:
    uint16_t m_wFieldID;
    uint16_t m_wLength;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pCursor;
    const char* m_pCurrent;
    bool m_bPlainCopy;
};

}  // namespace dravo_vbn
