// Creation of the directories of a flow path, the place of the API object's files.
#pragma once

// Makes every directory level of flowPath that is missing ('\\', '/' and '$' separate levels, as in the
// names of the files opened there; a last level without a separator is made too). Leading blanks are
// skipped; an empty path makes nothing. False when a level cannot be made, a level is there but is not a
// directory (a file, at any level), or flowPath is null.
bool CreateFlowPath(const char* flowPath);
