/*
 * Gives the tests files, child processes and report lines to check. The file helpers throw on
 * failure, while RunTool reports it as -1 for the test to assert on. CReportCapture installs
 * itself as the global report sink for its lifetime, gathers lines under a mutex and hands out
 * copies.
 */
#include "crypt/CryptTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace crypt_test {

CTempDir::CTempDir() : m_dir("crypt_test") {
    if (m_dir.Path().empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // posix_spawnp needs a null-terminated array; the pointers before the null stay valid because
    // argv outlives the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR retries; giving up there would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The member initialisers save the old sink and level before the body replaces them. The
// destructor puts them back, so nested captures must end in reverse order.
CReportCapture::CReportCapture()
    : m_previousSink(dravo_vbn::g_pReportSink), m_previousLevel(dravo_vbn::g_nReportLevel) {
    dravo_vbn::g_pReportSink = this;
    dravo_vbn::g_nReportLevel = dravo_vbn::LOG_DEBUG;
}

CReportCapture::~CReportCapture() {
    dravo_vbn::g_pReportSink = m_previousSink;
    dravo_vbn::g_nReportLevel = m_previousLevel;
}

void CReportCapture::Write(const char*, int, const char* line, int) {
    if (m_echo) {
        fprintf(stderr, "%s\n", line);
    }
    // Guards m_lines against a concurrent Lines(), which copies it under the same mutex.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> CReportCapture::Lines() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
}

}  // namespace crypt_test
