#include "platform/BoundedRead.h"

#include <unistd.h>

#include <cerrno>

namespace dravo_vbn {

bool ReadAtMost(int descriptor, size_t limit, std::string* text) {
    text->assign(limit + 1, '\0');
    size_t used = 0;
    while (used < text->size()) {
        const ssize_t got = read(descriptor, &(*text)[used], text->size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            text->resize(used);
            return false;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    text->resize(used);
    return true;
}

}  // namespace dravo_vbn
