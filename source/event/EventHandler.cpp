/*
 * Ties a handler to its reactor: events and timers are passed on with the handler itself as
 * target, which needs a non-null reactor.
 */
#include "event/EventHandler.h"

#include "event/Reactor.h"

namespace dravo_vbn {

CEventHandler::CEventHandler(CReactor* reactor) : m_pReactor(reactor) {}

CEventHandler::~CEventHandler() {
    Detach();
}

void CEventHandler::Detach() {
    // The pointer is kept afterwards, so the base destructor repeats the removal when a derived
    // destructor has already detached.
    if (m_pReactor != nullptr) {
        m_pReactor->RemoveHandler(this);
    }
}

bool CEventHandler::PostEvent(int eventId, DWORD dwParam, void* pParam) {
    return m_pReactor->PostEvent(this, eventId, dwParam, pParam);
}

int CEventHandler::SendEvent(int eventId, DWORD dwParam, void* pParam) {
    return m_pReactor->SendEvent(this, eventId, dwParam, pParam);
}

void CEventHandler::SetTimer(int timerId, int intervalMs) {
    m_pReactor->SetTimer(this, timerId, intervalMs);
}

void CEventHandler::KillTimer(int timerId) {
    m_pReactor->KillTimer(this, timerId);
}

}  // namespace dravo_vbn
