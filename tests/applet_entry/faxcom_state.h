// The Fax service COM stand-in as a test sees it: registered in the prefix with regsvr32, its Branding
// value, the calls it took, and the failure it is told to give.
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::test {

// Registers the stand-in's two ProgIDs (idempotent); fails the test when regsvr32 does not succeed.
void RegisterFaxComStandIn();

struct FaxComFailure {
    const char* call;  // Connect, Branding.get, Branding.put, Folders.get, OutgoingQueue.get or Save
    HRESULT hr;
    const wchar_t* description = nullptr;  // none: no error information at all
    bool supportsErrorInfo = true;
    bool asException = false;
};

// A clean state for one test, cleared again at its end.
class FaxComState {
public:
    FaxComState();
    ~FaxComState();
    FaxComState(const FaxComState&) = delete;
    FaxComState& operator=(const FaxComState&) = delete;

    void SetBranding(DWORD value);
    DWORD Branding() const;
    // "Name(argument)" of each call the objects took, joined by ';'.
    std::string Calls() const;
    void ClearCalls();
    void Fail(const FaxComFailure& failure);
    // The property succeeds without handing out an object.
    void ReturnNothingFrom(const char* call);
};

}  // namespace tolvane::test
