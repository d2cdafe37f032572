// Session factory that can ask name servers for the front addresses: it alternates between a pass over
// the name servers and a pass over the fronts the last reply named.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "channelprotocol/ConnecterManager.h"
#include "channelprotocol/SessionFactory.h"
#include "nopraapi/mavouserapi/NsPackage.h"
#include "nopraapi/mavouserapi/NsSessionCallback.h"

class CNsSession;

class CNsSessionFactory : public dravo_vbn::CSessionFactory, public CNsSessionCallback {
public:
    // apiName selects the kind word of the request and whether a registered name server is asked first.
    CNsSessionFactory(dravo_vbn::CReactor* reactor, int maxSessions, const char* apiName);
    ~CNsSessionFactory() override;

    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, DWORD value, void* pointer) override;

    int OnNsPackage(dravo_vbn::CPackage* package, CNsSession* session) override;
    void OnNsSessionLost(CNsSession* session, int reason) override;

    // Any thread, also while passes run. userInfo replaces the one given before. User information longer
    // than MaxUserInfoLength registers nothing (neither the address nor the text) and is reported.
    void RegisterNameServer(const char* address, const char* userInfo, DWORD tag);
    // The longest user information a request carries: the connection keeps each package it sends in one
    // send-cache node, and a longer one would be lost whole.
    size_t MaxUserInfoLength() const;
    // Sends the request on the name-server session.
    void SendNsRequest();
    // Replaces the front list with the valid addresses of a validated reply and keeps its text.
    void HandleNsReply(dravo_vbn::CPackage* package);
    // The text after the address list of the last reply; empty before any.
    const std::string& GetNsReplyText() const { return m_ReplyText; }

protected:
    // Milliseconds a connected name server has to answer.
    int m_nNsReplyTimeout;

private:
    void OnNsConnectDone(dravo_vbn::CChannel* channel);
    const char* KindWord() const;
    // The request as the name server reads it: the magic, then the application's name, the user
    // information and the kind word, each as a text. MaxUserInfoLength measures an empty one, so the limit
    // follows the layout.
    std::string LayOutRequest(const char* userInfo) const;

    std::unique_ptr<dravo_vbn::CConnecterManager> m_pNsConnecterManager;
    // Both owned while they live; a session deletes itself when its end is handled.
    CNsSession* m_pNsSession;
    // The session that answered, on its way out: deleted here if the reactor stops before it ends.
    CNsSession* m_pEndingNsSession;
    // Which list the next pass walks; reactor thread only (a registration posts its change there).
    bool m_bNsMode;
    CNsPackage m_RequestPackage;
    std::string m_ApiName;
    // Written by registrations, read by the request the reactor sends.
    std::mutex m_UserInfoLock;
    std::string m_UserInfo;
    std::string m_ReplyText;
};
