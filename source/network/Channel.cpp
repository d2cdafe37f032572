/*
 * Puts a connected flag in front of the concrete channel's Imp methods, which are not reached once
 * it is false. It starts true, and only the results of DisconnectImp and CheckConnectionImp change
 * it.
 */
#include "network/Channel.h"

#include "platform/Socket.h"

namespace dravo_vbn {

CChannel::CChannel(bool datagram, int socket) : m_Socket(socket), m_Datagram(datagram), m_Connected(true) {}

CChannel::~CChannel() {}

int CChannel::GetId() {
    return m_Socket == NO_SOCKET ? 0 : m_Socket;
}

int CChannel::Read(int size, char* buffer) {
    if (!m_Connected) {
        return -1;
    }
    return ReadImp(size, buffer);
}

int CChannel::Write(int length, const char* data) {
    if (!m_Connected) {
        return -1;
    }
    return WriteImp(length, data);
}

bool CChannel::Disconnect() {
    if (!m_Connected) {
        return false;
    }
    m_Connected = DisconnectImp();
    return m_Connected;
}

bool CChannel::CheckConnection() {
    if (!m_Connected) {
        return false;
    }
    // A false result is final: later calls, Disconnect included, stop at the flag.
    m_Connected = CheckConnectionImp();
    return m_Connected;
}

bool CChannel::IsAvailable() {
    return m_Connected && Available();
}

}  // namespace dravo_vbn
