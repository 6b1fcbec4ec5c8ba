// Messages that end in the system's own text for an error code.
#pragma once

#include <windows.h>

#include <string>

// The prefix followed directly by the system's text for the code (as the system gives it, usually ending
// in a line break); the prefix alone when the system has no text for it.
std::string WithSystemMessage(const char* prefix, DWORD code);

// The system's text for the code without the line break it ends in, to stand inside a sentence; empty when
// the system has no text for it (Wine has none for most COM codes, such as 0x800401F3).
std::string SystemMessageText(DWORD code);

// The code as eight upper-case hexadecimal digits after "0x", the form in which Windows documents HRESULTs.
std::string HexCode(DWORD code);
