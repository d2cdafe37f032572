// Walk over the tagged fields of a field set's bytes, optionally limited to one field type.
#pragma once

#include <cstdint>

#include "datastruct/FieldDescribe.h"
#include "datastruct/FieldHeader.h"

namespace dravo_vbn {

class CFieldIterator {
public:
    // Positioned on the first field in [begin, end) that passes the filter (null: every field). Inline,
    // with Next: the walk runs for every received record.
    CFieldIterator(const char* begin, const char* end, const CFieldDescribe* filter, bool plainCopy)
        : m_wFieldID(0),
          m_wLength(0),
          m_pFilter(filter),
          m_pEnd(end),
          m_pCursor(begin),
          m_pCurrent(nullptr),
          m_bPlainCopy(plainCopy) {
        Next();
    }

    // Moves on to the next field that passes the filter.
    void Next() {
        m_pCurrent = nullptr;
        while (m_pCursor != nullptr && m_pEnd - m_pCursor >= TFieldHeader::WIRE_LENGTH) {
            TFieldHeader header = TFieldHeader::Read(m_pCursor);
            m_pCursor += TFieldHeader::WIRE_LENGTH;
            if (m_pEnd - m_pCursor < header.Size) {
                m_pCursor = m_pEnd;
                return;
            }
            const char* data = m_pCursor;
            m_pCursor += header.Size;
            if (m_pFilter == nullptr || m_pFilter->GetFieldID() == header.FieldID) {
                m_wFieldID = header.FieldID;
                m_wLength = header.Size;
                m_pCurrent = data;
                return;
            }
        }
    }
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
