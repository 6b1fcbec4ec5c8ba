// Messages that end in the system's own text for an error code.
#pragma once

#include <windows.h>

#include <string>

// The prefix followed directly by the system's text for the code (as the system gives it, usually ending
// in a line break); the prefix alone when the system has no text for it.
std::string WithSystemMessage(const char* prefix, DWORD code);
