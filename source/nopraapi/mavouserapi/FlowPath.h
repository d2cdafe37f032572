// How a flow path names the folder of the API object's files, and the creation of that folder.
#pragma once

#include <string>

// The flow path as the beginning of the names of the object's files: leading blanks are no part of it, and
// a separator is added where it does not end in one ('\\', '/' and '$' separate levels); empty, for the
// working directory, when nothing else is left. A null path is an empty one.
std::string FlowPathFolder(const char* flowPath);

// Makes every level of the folder FlowPathFolder names that is missing. False, with errno saying why, when a
// level cannot be made or is there but is not a directory (a file, at any level: ENOTDIR; a dangling link:
// what the system says of its target), or flowPath is null (EINVAL).
bool CreateFlowPath(const char* flowPath);
