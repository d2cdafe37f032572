/*
 * Recognises the key-information suffix by walking back from the end of the text and checking the
 * distances between its '@' signs.
 */
#include "deepsupervise/KeyInfoSuffix.h"

#include <cstring>

namespace dravo_deep_supervise {

namespace {

const int kMinTextLength = 6;
// The longest full form has 69 characters: 3 for "@V@", 62 for the AppID and 4 for "@S@K".
const int kSearchWindow = 70;
const int kMaxSeparators = 4;
const int kMaxAppIdLength = 62;
const char kNoKeyIndex = 'u';

}  // namespace

bool ParseAdditionalKeyInfo(char* text, TDSAdditionalKeyInfo* info, bool remove) {
    if (text == nullptr) {
        return false;
    }
    int length = static_cast<int>(strlen(text));
    if (length < kMinTextLength) {
        return false;
    }
    // separators[0] is the last '@' of the text.
    int separators[kMaxSeparators];
    int found = 0;
    for (int i = length - 1; i >= 0 && i >= length - kSearchWindow && found < kMaxSeparators; --i) {
        if (text[i] == '@') {
            separators[found++] = i;
        }
    }
    if (found < kMaxSeparators - 1) {
        return false;
    }
    bool fullForm = found == kMaxSeparators;
    // In "@1@app@0@2" the last two '@' stand 2 and 4 from the end. The short form "@1@app@0" has
    // three, and its last also stands 2 from the end.
    if (separators[0] != length - 2 || (fullForm && separators[1] != length - 4)) {
        return false;
    }
    int versionAt = separators[found - 1];
    int appIdAt = separators[found - 2];
    int statusAt = separators[found - 3];
    if (appIdAt != versionAt + 2 || statusAt - appIdAt - 1 > kMaxAppIdLength) {
        return false;
    }
    if (info != nullptr) {
        info->Version = text[versionAt + 1];
        memset(info->AppID, 0, sizeof info->AppID);
        memcpy(info->AppID, text + appIdAt + 1, statusAt - appIdAt - 1);
        info->Status = text[statusAt + 1];
        info->KeyIndex = fullForm ? text[length - 1] : kNoKeyIndex;
    }
    // Comes after info is filled, because it wipes the characters copied there.
    if (remove) {
        memset(text + versionAt, 0, length - versionAt);
    }
    return true;
}

}  // namespace dravo_deep_supervise
