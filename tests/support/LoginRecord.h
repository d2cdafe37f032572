// Test helper: the login an application sends the test front, which accepts any user of its broker.
#pragma once

#include <cstring>

#include "KestoQrvcMdApi.h"

namespace dravo_vbn {
namespace test {

inline CKestoQrvcReqUserLoginField LoginRecord(const char* user, const char* password) {
    CKestoQrvcReqUserLoginField login;
    memset(&login, 0, sizeof login);
    strcpy(login.BrokerID, "9999");
    strncpy(login.UserID, user, sizeof login.UserID - 1);
    strncpy(login.Password, password, sizeof login.Password - 1);
    return login;
}

}  // namespace test
}  // namespace dravo_vbn
