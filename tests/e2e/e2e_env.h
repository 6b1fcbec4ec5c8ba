// What the e2e_server fixture hands its test programs: its folders through the environment, and the port it
// chose at its start in a file of the run folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane::e2e {

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty when the file is missing or holds no number.
inline std::string ServerPort()
{
    std::string text;
    if (FILE* file = std::fopen(Env("TOLVANE_E2E_PORT_FILE").c_str(), "rb")) {
        char buffer[32] = {};
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, file));
        std::fclose(file);
    }
    return text.substr(0, text.find_first_not_of("0123456789"));
}

}  // namespace tolvane::e2e
