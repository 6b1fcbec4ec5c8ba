// Every registration test starts and ends with no trace of a registration in the prefix: no event source, no
// Control Panel category value, no provider key, no "Fax" service, the winfax stand-in at its defaults.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider_library.h"

namespace regtest {

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void Clean();

    // The system's message text for a code, as the library is expected to trace it.
    static std::string SystemText(DWORD code);
    // The debugger strings traced for the library's path: the path and a line end.
    std::vector<std::string> PathLines() const;

    ProviderLibrary library_;
};

}  // namespace regtest
