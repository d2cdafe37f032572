// A pipe that refuses a line while a count of its bytes says it has room, as an application's own long
// lines leave it.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace dravo_vbn {
namespace test {

// Fills every page slot of the pipe behind fd (a pipe holds each write that does not fit the last page in a
// page of its own) while most of its bytes stay free, fd itself left blocking: a count of its bytes says
// there is room where there is none. Gives the bytes it holds.
inline int FillPipeSlots(int fd) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int filler = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0) {
        return -1;
    }
    // More than half a page each, so that no two share one; then the last page topped up.
    const std::string block = std::string(2099, 'f') + "\n";
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "f\n", 2) > 0) {
    }
    close(filler);
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

}  // namespace test
}  // namespace dravo_vbn
