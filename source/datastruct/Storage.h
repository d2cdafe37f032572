// Store of records that never move once added, kept in step with up to 10 indexes.
#pragma once

#include <deque>
#include <memory>

#include "datastruct/Index.h"
#include "event/EventMonitor.h"

namespace dravo_vbn {

template <class T>
class CStorage {
public:
    static const int MAX_INDEXES = 10;

    CStorage() : m_nIndexCount(0) {}
    virtual ~CStorage() {}

    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Attaches an index, which every later Add keeps up to date; returns it. An eleventh is a
    // design error.
    CIndex* AddIndex(std::unique_ptr<CIndex> index) {
        if (m_nIndexCount >= MAX_INDEXES) {
            DESIGN_ERROR("too many indexes in a storage");
        }
        m_Indexes[m_nIndexCount] = std::move(index);
        return m_Indexes[m_nIndexCount++].get();
    }

    // Stores a copy and inserts its address into every index, in the order they were added.
    T* Add(const T& record) {
        m_Records.push_back(record);
        T* stored = &m_Records.back();
        for (int i = 0; i < m_nIndexCount; i++) {
            m_Indexes[i]->Insert(stored);
        }
        return stored;
    }

    // Empties the records and every index; the indexes stay attached.
    void Clear() {
        m_Records.clear();
        for (int i = 0; i < m_nIndexCount; i++) {
            m_Indexes[i]->Clear();
        }
    }

private:
    int m_nIndexCount;
    std::unique_ptr<CIndex> m_Indexes[MAX_INDEXES];
    std::deque<T> m_Records;  // records never move until Clear
};

}  // namespace dravo_vbn
