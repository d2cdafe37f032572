/*
 * Keeps a topic-sorted table that is copied, extended and republished on insertion, so that Find
 * can binary-search it through one atomic pointer.
 */
#include "nopraapi/mavouserapi/MarketDataSubscribers.h"

#include <algorithm>

namespace {

template <class TEntry>
bool TopicBefore(const TEntry& entry, WORD topic) {
    return entry.topic < topic;
}

}  // namespace

CMarketDataSubscribers::CMarketDataSubscribers() : m_pCurrent(nullptr) {}

void CMarketDataSubscribers::Insert(WORD topic, CQrvcUserSubscriber* subscriber) {
    // Relaxed is enough here: insertions are serialised, and only they store this pointer.
    const TTable* current = m_pCurrent.load(std::memory_order_relaxed);
    std::unique_ptr<TTable> table(current != nullptr ? new TTable(*current) : new TTable());
    TTable::iterator at = std::lower_bound(table->begin(), table->end(), topic, TopicBefore<TEntry>);
    if (at != table->end() && at->topic == topic) {
        return;
    }
    // lower_bound gave the first entry not below topic, so 5 goes between 3 and 7 and the order
    // holds.
    table->insert(at, TEntry{topic, subscriber});
    const TTable* published = table.get();
    m_Tables.push_back(std::move(table));
    // The table is complete before a lookup can find it.
    m_pCurrent.store(published, std::memory_order_release);
}

CQrvcUserSubscriber* CMarketDataSubscribers::Find(WORD topic) const {
    // Pairs with the release store in Insert, so the entries are visible along with the pointer.
    const TTable* table = m_pCurrent.load(std::memory_order_acquire);
    if (table == nullptr) {
        return nullptr;
    }
    TTable::const_iterator at = std::lower_bound(table->begin(), table->end(), topic, TopicBefore<TEntry>);
    return at != table->end() && at->topic == topic ? at->subscriber : nullptr;
}
