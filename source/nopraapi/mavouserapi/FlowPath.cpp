#include "nopraapi/mavouserapi/FlowPath.h"

#include <sys/stat.h>

#include <cerrno>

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
    if (errno != EEXIST) {
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        return true;
    }
    errno = ENOTDIR;
    return false;
}

}  // namespace

std::string FlowPathFolder(const char* flowPath) {
    if (flowPath == nullptr) {
        return "";
    }
    while (*flowPath == ' ') {
        flowPath++;
    }
    std::string folder(flowPath);
    if (!folder.empty() && !IsSeparator(folder.back())) {
        folder.push_back('\\');
    }
    return folder;
}

bool CreateFlowPath(const char* flowPath) {
    if (flowPath == nullptr) {
        errno = EINVAL;
        return false;
    }
    std::string path = FlowPathFolder(flowPath);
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
