#include "platform/ThreadOps.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravo_vbn {

bool StartNativeThread(pthread_t* handle, ThreadEntry entry, void* argument) {
    const int error = pthread_create(handle, nullptr, entry, argument);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

void JoinNativeThread(pthread_t handle) {
    pthread_join(handle, nullptr);
}

void DetachNativeThread(pthread_t handle) {
    pthread_detach(handle);
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

void NameCurrentThread(const char* name) {
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace dravo_vbn
