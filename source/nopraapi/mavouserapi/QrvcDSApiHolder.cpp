/*
 * Shares one supervision API object across the process, running its calls one at a time under
 * m_Lock and caching what they return. Bits in m_nState record which results are cached and
 * whether a certification reply was accepted; the code here sets them and never clears them. Local
 * system information can be gathered only after RegisterRspUserCertificate has succeeded, and is
 * then served from the cache if it fitted. The certificate type stands apart, in an atomic that
 * needs no lock.
 */
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"

#include <mutex>

#include <atomic>
#include <cstring>

#include "datastruct/MD5.h"
#include "platform/NeverDestroyed.h"
#include "platform/Print.h"

using namespace dravo_deep_supervise;
using namespace dravo_vbn;

namespace {

// Written on a reactor thread by certification replies, read by requests on the application's threads.
std::atomic<char> g_cDSCertificateType('1');

// Copies a cached result and its terminator; false when out cannot hold both.
bool CopyCached(const char* data, int length, char* out, int outSize, int* outLen) {
    // The NUL needs a byte beyond the data: a cached length of 10 requires an outSize of at least
    // 11.
    if (out == nullptr || outSize <= length) {
        return false;
    }
    memcpy(out, data, length);
    out[length] = '\0';
    if (outLen != nullptr) {
        *outLen = length;
    }
    return true;
}

}  // namespace

CQrvcDSApiHolder::CQrvcDSApiHolder()
    : m_pApi(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()),
      m_nState(STATE_CREATED),
      m_mCertificatedData(),
      m_nCertificatedLength(0),
      m_mLocalInfoData(),
      m_nLocalInfoLength(0),
      m_cLocalInfoStatus('0'),
      m_UserInfo() {}

CQrvcDSApiHolder::~CQrvcDSApiHolder() {}

int CQrvcDSApiHolder::PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) {
    std::lock_guard<CProcessLock> guard(m_Lock);
    // The cache answers only for user information equal in every byte of the structure; any
    // difference asks the API again.
    if ((m_nState & STATE_CERTIFICATE_CACHED) != 0 && userInfo != nullptr &&
        memcmp(userInfo, &m_UserInfo, sizeof m_UserInfo) == 0) {
        // Here -2 means the output buffer is missing or too small; GetUserLocalSystemInfo returns
        // -1 for that and keeps -2 for a missing certification.
        return CopyCached(m_mCertificatedData, m_nCertificatedLength, out, outSize, outLen) ? 0 : -2;
    }
    if (m_pApi == nullptr) {
        return -1;
    }
    int length = 0;
    int result = m_pApi->PrepareUserCertificate(userInfo, out, outSize, &length);
    if (result < 0) {
        return result;
    }
    // A longer result still reaches the caller with 0; it is just not kept, so the next call goes
    // to the API again.
    if (length <= CACHE_SIZE) {
        // One user's certificate is held at a time: a call for another user replaces it, so two
        // users taking turns would miss the cache each time.
        memcpy(&m_UserInfo, userInfo, sizeof m_UserInfo);
        memcpy(m_mCertificatedData, out, length);
        m_nCertificatedLength = length;
        m_nState |= STATE_CERTIFICATE_CACHED;
    } else {
        dravo_vbn::Print(
            "Warning: m_mCertificatedData is too short. Will not optimize, data len [%d], my len[%d] !\n",
            length, CACHE_SIZE);
    }
    if (outLen != nullptr) {
        *outLen = length;
    }
    return 0;
}

int CQrvcDSApiHolder::RegisterRspUserCertificate(const char* replyText) {
    std::lock_guard<CProcessLock> guard(m_Lock);
    // Once one reply is accepted, later ones return 0 without reaching the API, whatever their
    // text.
    if ((m_nState & STATE_CERTIFIED) != 0) {
        return 0;
    }
    // A refused reply leaves the state as it was, so a later one can still certify.
    if (m_pApi == nullptr || m_pApi->RegisterRspUserCertificate(replyText) < 0) {
        return -1;
    }
    m_nState |= STATE_CERTIFIED;
    return 0;
}

int CQrvcDSApiHolder::GetUserLocalSystemInfo(char* out, int outSize, int* outLen, char* status) {
    std::lock_guard<CProcessLock> guard(m_Lock);
    if ((m_nState & STATE_LOCAL_INFO_CACHED) != 0) {
        if (!CopyCached(m_mLocalInfoData, m_nLocalInfoLength, out, outSize, outLen)) {
            return -1;
        }
        *status = m_cLocalInfoStatus;
        return 0;
    }
    // Tells the caller that certification has to come first, as distinct from the -1 of a missing
    // API object.
    if ((m_nState & STATE_CERTIFIED) == 0) {
        return -2;
    }
    if (m_pApi == nullptr) {
        return -1;
    }
    int length = 0;
    int result = m_pApi->GetUserLocalSystemInfo(out, outSize, &length, status);
    if (result < 0) {
        return result;
    }
    if (length <= CACHE_SIZE) {
        memcpy(m_mLocalInfoData, out, length);
        m_nLocalInfoLength = length;
        m_cLocalInfoStatus = *status;
        m_nState |= STATE_LOCAL_INFO_CACHED;
        // An MD5 digest is 16 bytes, so 32 hexadecimal digits and the NUL.
        char hash[33];
        GetMD5Hex(hash, std::string(out, length).c_str(), nullptr, nullptr, nullptr);
        m_LocalInfoHash = hash;
    } else {
        dravo_vbn::Print(
            "Warning: m_mLocalInfoData is too short. Will not optimize, data len [%d], my len[%d] !\n",
            length, CACHE_SIZE);
    }
    if (outLen != nullptr) {
        *outLen = length;
    }
    return 0;
}

bool CQrvcDSApiHolder::IsCertified() {
    std::lock_guard<CProcessLock> guard(m_Lock);
    return (m_nState & STATE_CERTIFIED) != 0;
}

// Stays false after a result too long for the cache, even though that call returned 0.
bool CQrvcDSApiHolder::HasLocalInfo() {
    std::lock_guard<CProcessLock> guard(m_Lock);
    return (m_nState & STATE_LOCAL_INFO_CACHED) != 0;
}

// Returns a copy made under the lock. The hash is set together with the cached information, so it
// stays empty until a result has fitted the cache.
std::string CQrvcDSApiHolder::GetLocalInfoHash() {
    std::lock_guard<CProcessLock> guard(m_Lock);
    return m_LocalInfoHash;
}

int CQrvcDSApiHolder::CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                                int outSize, int* outLen) {
    // The supervision object has no lock of its own, and a certification reply may be replacing the key
    // this check answers with.
    std::lock_guard<CProcessLock> guard(m_Lock);
    if (m_pApi == nullptr) {
        return -1;
    }
    // Needs no earlier certification, and its result is not cached.
    return m_pApi->CheckProxyUserCertificate(userInfo, certificateText, out, outSize, outLen);
}

CQrvcDSApiHolder* GetDSApiHolder() {
    // Never destroyed: API objects still running while the process exits may be logging in.
    static CNeverDestroyed<CQrvcDSApiHolder> holder;
    return &holder.Get();
}

// Called for its effect alone: the holder and its API object are built now instead of during the
// first request.
void InitQrvcDSApiHolder() {
    GetDSApiHolder();
}

char GetDSCertificateType() {
    return g_cDSCertificateType.load(std::memory_order_acquire);
}

void SetDSCertificateType(char type) {
    g_cDSCertificateType.store(type, std::memory_order_release);
}
