// Test helpers: faults of a process's surroundings (a read-only folder, a full disk, too little address
// space for a thread's stack), made so that they bind root too, and a child process to suffer them in:
// each is the whole process's.
#pragma once

#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "event/EventMonitor.h"

namespace mavo_test {

// Permission bits bind the process from now on, also as root, which otherwise writes wherever it likes.
inline void HonourPermissionBits() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capget, &header, data);
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    syscall(SYS_capset, &header, data);
}

// Every write to any file fails as on a full disk (EFBIG, with the signal the limit sends ignored), or
// works again.
inline void LimitFileSize(bool toNothing) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = toNothing ? 0 : limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Every thread started from now on asks for a stack larger than the address space.
inline void StacksLargerThanTheAddressSpace() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, static_cast<size_t>(1) << 48);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// What a child process that runs body printed on standard output, each report of the event monitor in
// its place as a line "report <level> <line>"; "child failed" when the child did not end normally. A pipe
// carries it, which no file-size limit stops. The child ends through exit, so the leak check runs there
// too.
inline std::string OutputOfChild(const std::function<void()>& body) {
    struct CStdoutSink : dravo_vbn::CReportSink {
        void Write(const char*, int level, const char* line, int) override {
            printf("report %d %s\n", level, line);
            fflush(stdout);
        }
    };
    int ends[2];
    if (pipe(ends) != 0) {
        return "child failed\n";
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        close(ends[1]);
        // Never destroyed: the library's exit handlers still report after the statics went.
        static CStdoutSink* sink = new CStdoutSink;
        dravo_vbn::g_pReportSink = sink;
        dravo_vbn::g_nReportLevel = dravo_vbn::LOG_DEBUG;
        body();
        fflush(stdout);
        exit(0);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : text + "child failed\n";
}

// The lines of text that contain every one of parts.
inline std::vector<std::string> LinesWith(const std::string& text, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            found.push_back(line);
        }
    }
    return found;
}

}  // namespace mavo_test
