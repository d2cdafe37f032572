#include "channelprotocol/StaticConnectReactor.h"

#include <atomic>

#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "platform/Print.h"

namespace dravo_vbn {

namespace {

class CStaticConnectReactor {
public:
    CStaticConnectReactor() : m_Reactor(false), m_bStarted(false) {}
    // A started reactor's thread must end before the object goes.
    ~CStaticConnectReactor() {
        if (m_bStarted) {
            m_Reactor.Stop(0);
            m_Reactor.Join();
        }
    }

    void Start() {
        CLockGuard guard(m_StartLock);
        if (m_bStarted) {
            return;
        }
        m_bStarted = true;
        m_Reactor.SetName("con");
        m_Reactor.Create();
        Print("static connect reactor start. \n");
    }

    CSelectReactor m_Reactor;

private:
    CMutex m_StartLock;
    bool m_bStarted;
};

CStaticConnectReactor& Instance() {
    static CStaticConnectReactor instance;
    return instance;
}

std::atomic<bool> g_bUseStaticConnectReactor(true);

}  // namespace

void InitStaticConnectReactor() {
    Instance();
}

CSelectReactor* GetStaticConnectReactor() {
    return &Instance().m_Reactor;
}

void StartStaticConnectReactor() {
    Instance().Start();
}

bool IsStaticConnectReactorUsed() {
    return g_bUseStaticConnectReactor;
}

void UseStaticConnectReactor(bool use, bool bindCpu, int cpu) {
    if (use != g_bUseStaticConnectReactor) {
        Print("Info: using static connect reactor=[%d]. \n", use ? 1 : 0);
    }
    g_bUseStaticConnectReactor = use;
    if (use && bindCpu) {
        GetStaticConnectReactor()->SetCpuBind(cpu, false, false);
        Print("Info: set bind static connect reactor to cpu [%d]\n", cpu);
    }
}

}  // namespace dravo_vbn
