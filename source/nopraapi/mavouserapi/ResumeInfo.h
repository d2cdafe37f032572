// The trading day and data centre of the last successful login, kept between runs in the resume file.
#pragma once

class CResumeInfo {
public:
    CResumeInfo();

    // The resume file of the API kind under the flow path; a missing or unusable file counts as version 1,
    // an empty trading day and data centre 0.
    void Load(const char* flowPath, const char* apiName, const char* suffix);
    // True when the record was written.
    bool Save();

    int Version;
    char TradingDay[9];
    int DataCenterID;
};
