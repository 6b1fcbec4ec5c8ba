// One Windows event-log entry under the event source "Tolvane", event identifier 100, with the formatted
// text (at most 255 characters) as its only insertion string. Text from outside goes in as a "%s" argument,
// never as the format. Leaves the thread's last error and Winsock error as they were.
#pragma once

#include <windows.h>

void LogEvent(WORD type, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
