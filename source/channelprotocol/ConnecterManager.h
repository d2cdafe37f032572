// Connects to the addresses of a session factory one after the other, on the connect reactor.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "channelprotocol/Connecter.h"
#include "event/EventHandler.h"
#include "network/ClientBase.h"

namespace dravo_vbn {

class CConnecterManager : public CEventHandler {
public:
    // owner receives EVENT_CONNECT_DONE and EVENT_CONNECT_RETRY.
    CConnecterManager(CReactor* connectReactor, CEventHandler* owner);
    // Waits for a connect under way on the connect reactor, which may be another thread.
    ~CConnecterManager() override;

    // Takes ownership of entry. Any thread, also while a pass runs.
    void AddConnecter(CConnecter* entry);
    // Asks for a connect to the next address without a live channel; at the end of the list ends the
    // pass and tells the owner to retry. Returns the new position, -1 at the end.
    int ConnectNext();
    // A new pass from the start of the list, rotated at random when asked.
    int StartConnect(bool random);
    // Rotates the list by a number of places drawn from the current second.
    void RotateRandomly();

    bool IsConnecting() const { return m_nPosition != -1; }
    void ResetPosition() { m_nPosition = -1; }
    // Stores the channel in the entry being connected.
    void SetChannel(CChannel* channel);
    // Clears the entries that hold channel and tells the owner to retry.
    void OnChannelLost(CChannel* channel);
    void Clear();
    int GetCount() const;

    // EVENT_CONNECT_REQUEST: connects (blocking) and posts EVENT_CONNECT_DONE to the owner.
    int HandleEvent(int eventId, DWORD value, void* pointer) override;

private:
    // After a connect to entry that met fault (or none): prints and reports it when it is news.
    static void TellFault(CConnecter* entry, const TConnectFault& fault);
    // Null when the list no longer holds entry; the entry then lives on only as long as the caller needs it.
    std::shared_ptr<CConnecter> FindListed(const CConnecter* entry) const;

    // The application's threads add addresses while the owner's reactor walks the list and the connect
    // reactor reads its entries: every use of the list is under this lock, which is held for nothing else.
    mutable std::mutex m_ListLock;
    std::vector<std::shared_ptr<CConnecter>> m_Connecters;
    CEventHandler* m_pOwner;
    // The connect reactor and the owner's reactor may be different threads.
    std::atomic<int> m_nPosition;
};

}  // namespace dravo_vbn
