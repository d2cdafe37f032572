// Test helper: a process whose descriptor table is full, as a busy application's can be, and a connect
// through it. The descriptor limit is the whole process's, so only the child process of a death test may
// make one.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"

namespace dravo_vbn {
namespace test {

class CDescriptorShortage {
public:
    // Lowers the soft limit to just above the highest descriptor open now, so that filling the table takes a
    // few descriptors rather than a million, and fills it.
    CDescriptorShortage() : m_Saved() {
        getrlimit(RLIMIT_NOFILE, &m_Saved);
        struct rlimit lowered = m_Saved;
        lowered.rlim_cur = static_cast<rlim_t>(HighestOpen() + 1 + kHeadroom);
        setrlimit(RLIMIT_NOFILE, &lowered);
        Fill();
    }
    ~CDescriptorShortage() { Free(); }
    CDescriptorShortage(const CDescriptorShortage&) = delete;
    CDescriptorShortage& operator=(const CDescriptorShortage&) = delete;

    // Takes every free slot again (a closed connection frees its own); true when the table is full.
    bool Fill() {
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return errno == EMFILE;
            }
            m_Fillers.push_back(fd);
        }
    }

    // Gives the slots back and the limit as it was.
    void Free() {
        for (int fd : m_Fillers) {
            close(fd);
        }
        m_Fillers.clear();
        setrlimit(RLIMIT_NOFILE, &m_Saved);
    }

private:
    // Slots past the highest open one that the fillers take.
    static const int kHeadroom = 8;

    static int HighestOpen() {
        int highest = 2;
        DIR* directory = opendir("/proc/self/fd");
        if (directory == nullptr) {
            return 1024;
        }
        while (struct dirent* entry = readdir(directory)) {
            const int fd = atoi(entry->d_name);
            highest = fd > highest ? fd : highest;
        }
        closedir(directory);
        return highest;
    }

    struct rlimit m_Saved;
    std::vector<int> m_Fillers;
};

// Ends a death test's child with a status the test names, saying why on stderr, where the test shows it.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        fflush(stderr);
        _exit(2);
    }
}

// Runs in a death test's child: a connect to location through the factory chain fails while the descriptor
// table is full, reported as the line report, and works once descriptors are free; ends the child with 0.
inline void ConnectAroundAShortage(const std::string& location, CReportCapture& reports,
                                   const std::string& report) {
    CServiceName name(location.c_str(), false);
    {
        CDescriptorShortage shortage;
        Require(GetNetworkFactory()->Connect(&name) == nullptr, "no channel without a descriptor");
    }
    Require(reports.Count(report) == 1, "the shortage is reported with its error code");
    std::unique_ptr<CChannel> channel(GetNetworkFactory()->Connect(&name));
    Require(channel != nullptr, "connects once a descriptor is free");
    _exit(0);
}

}  // namespace test
}  // namespace dravo_vbn
