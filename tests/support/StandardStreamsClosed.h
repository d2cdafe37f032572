// Test helper: runs code in a child process whose descriptors 0 to 2 are closed, as some service managers
// start their programs, and checks the descriptors it makes there.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/ReadToEnd.h"

namespace dravo_vbn {
namespace test {

// Empty when fd is a close-on-exec descriptor above the standard streams', else what is wrong with it.
inline std::string DescriptorFault(const std::string& what, int fd) {
    if (fd < 0) {
        return what + ": none made; ";
    }
    std::string fault;
    if (fd <= STDERR_FILENO) {
        fault += what + ": descriptor " + std::to_string(fd) + "; ";
    }
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
        fault += what + ": not close-on-exec; ";
    }
    return fault;
}

// What body returned in the child (empty: all well), or how the child ended when it could not say.
inline std::string WithStandardStreamsClosed(const std::function<std::string()>& body) {
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        const std::string text = body();
        _exit(write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(result[1]);
    std::string text = ReadToEnd(result[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += "the child did not end well";
    }
    return text;
}

}  // namespace test
}  // namespace dravo_vbn
