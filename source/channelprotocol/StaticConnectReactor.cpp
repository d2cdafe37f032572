/*
 * Holds the process's one connect reactor and the switch that says whether to use it. Instance
 * makes the holder on first use, and making it is kept apart from starting its thread, so the
 * reactor can be handed out or given a CPU binding before it runs. Start does its work once under
 * a lock; the switch is a separate atomic that the lock does not cover.
 */
#include "channelprotocol/StaticConnectReactor.h"

#include <atomic>
#include <mutex>

#include "event/SelectReactor.h"
#include "platform/NeverDestroyed.h"
#include "platform/Print.h"
#include "platform/ProcessLock.h"

namespace dravo_vbn {

namespace {

class CStaticConnectReactor {
public:
    CStaticConnectReactor() : m_Reactor(false), m_bStarted(false) {}

    void Start() {
        // Callers that arrive while the first one is still creating the reactor wait here, so
        // Start returns only after Create has returned.
        std::lock_guard<CProcessLock> guard(m_StartLock);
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
    CProcessLock m_StartLock;
    bool m_bStarted;
};

// Never destroyed, nor its thread stopped at exit: sessions of objects still running while the process
// exits may be connecting on it.
CStaticConnectReactor& Instance() {
    static CNeverDestroyed<CStaticConnectReactor> instance;
    return instance.Get();
}

// On by default; atomic because it is read and written without m_StartLock.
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
