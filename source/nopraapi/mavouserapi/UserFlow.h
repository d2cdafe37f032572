// A flow that only counts the packages of a topic, optionally keeping phase and count in a counter file
// so that the topic can resume after a restart.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "datastruct/FileFailureNotice.h"
#include "flow/Flow.h"

class CUserFlow : public dravo_vbn::CFlow {
public:
    explicit CUserFlow(bool persist);
    ~CUserFlow() override;
    CUserFlow(const CUserFlow&) = delete;
    CUserFlow& operator=(const CUserFlow&) = delete;

    // Opens the counter file name + ".con" in the folder the flow path names (FlowPathFolder; nothing
    // without persisting); with readExisting the
    // phase and count of an existing file are taken over. A file that cannot be opened or written at
    // first (a name the system refuses among them) stops the process; a later rewrite that fails is told
    // once per cause, and the count goes on.
    void Open(const char* name, const char* flowPath, bool readExisting);

    int GetCount() override { return m_nCount.load(); }
    WORD GetCommPhaseNo() override { return m_nCommPhaseNo; }
    // The flow keeps no packages: reading one is a design fault that stops the process.
    int GetAddress(int id, void** address) override;
    int Get(int id, void* buffer, int bufferSize) override;
    // A new phase restarts the count at 0.
    void SetCommPhaseNo(WORD phase) override;
    // Sets the count to any value; false when the counter file could not be rewritten.
    bool Truncate(int count) override;
    // Counts one package and returns the count before it.
    int Append(const void* data, int length) override;
    const std::atomic<int>* GetCountPointer() override { return &m_nCount; }

private:
    bool WriteLine();
    // WriteLine, telling a failure, or the end of an outage.
    bool RewriteLine();
    bool ReadLine();

    FILE* m_pFile;
    std::string m_FileName;
    std::atomic<int> m_nCount;
    WORD m_nCommPhaseNo;
    bool m_bPersist;
    dravo_vbn::CWriteFailureNotice m_WriteFailures;
};
