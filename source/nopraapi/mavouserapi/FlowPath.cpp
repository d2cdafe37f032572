#include "nopraapi/mavouserapi/FlowPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/' || c == '$';
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A level made meanwhile by someone else (another object, another process) is as good as one made here;
// a file or anything else in its place could hold none of the object's files.
bool MakeLevel(const std::string& path) {
    if (IsDirectory(path) || mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    return errno == EEXIST && IsDirectory(path);
}

}  // namespace

bool CreateFlowPath(const char* flowPath) {
    if (flowPath == nullptr) {
        return false;
    }
    while (*flowPath == ' ') {
        flowPath++;
    }
    std::string path(flowPath);
    if (path.empty()) {
        return true;
    }
    if (!IsSeparator(path.back())) {
        path.push_back('/');
    }
    for (char& c : path) {
        if (IsSeparator(c)) {
            c = '/';
        }
    }
    for (size_t at = 1; at < path.size(); at++) {
        if (path[at] == '/' && path[at - 1] != '/' && !MakeLevel(path.substr(0, at))) {
            return false;
        }
    }
    return true;
}
