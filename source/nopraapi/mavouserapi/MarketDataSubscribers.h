// The market-data subscribers by topic, looked up for every delta package without a lock: each insertion
// publishes a new immutable table, and the tables it replaces stay until the object ends, since a lookup on
// the reactor thread may still be reading one.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/Types.h"

class CQrvcUserSubscriber;

class CMarketDataSubscribers {
public:
    CMarketDataSubscribers();
    CMarketDataSubscribers(const CMarketDataSubscribers&) = delete;
    CMarketDataSubscribers& operator=(const CMarketDataSubscribers&) = delete;

    // Insertions must be serialised by the caller (the user API's subscriber lock); subscriber is not
    // owned and must live as long as this object. A topic inserted again keeps its first subscriber.
    void Insert(WORD topic, CQrvcUserSubscriber* subscriber);
    // Null when topic has no market-data subscriber. Any thread, no lock.
    CQrvcUserSubscriber* Find(WORD topic) const;

private:
    struct TEntry {
        WORD topic;
        CQrvcUserSubscriber* subscriber;
    };
    // Ascending by topic.
    typedef std::vector<TEntry> TTable;

    // Every table ever published, the current one last; touched only by insertions.
    std::vector<std::unique_ptr<const TTable>> m_Tables;
    std::atomic<const TTable*> m_pCurrent;
};
