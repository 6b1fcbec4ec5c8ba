// The command lines of one submission that are built from the fax's own data and from the server's replies.
// Kept apart from the exchange so that every rule can be checked without a server.
#pragma once

#include <string>

#include "secret_string.h"

namespace tolvane {

// The Fax service's wide text in the system's ANSI code page; NULL, or a text that fails to convert, is empty.
std::string ToAnsi(const wchar_t* text);

// A value in double quotes as hfaxd reads it: a backslash escapes the next character, so a double quote or
// a backslash inside the value is preceded by one. Without that the server drops or rejoins them.
std::string Quoted(const std::string& value);

// A free-text value as the one argument of a command, read by hfaxd exactly as it is: bare where the server
// reads it so, in Quoted form where it would not. Bare, hfaxd takes a leading double quote as the start of a
// quoted string, ends or trims the value at blanks (or skips the leading ones), and refuses an empty value or
// one of blanks only. Everything else (a tab, a backslash, a double quote further in, the characters of the
// code page) it reads as sent.
std::string Argument(const std::string& value);

// "USER name" and "PASS password", each with its value as an Argument.
std::string UserCommand(const std::string& name);
SecretString PassCommand(const std::string& password);

// The temporary document's name from a 150 reply to STOT: from the first "/" to the first "(" after it,
// trailing spaces removed. False when either is missing.
bool DocumentNameFromStotReply(const char* reply, std::string& name);

// The tallest page's size in millimetres from its pixels (204 dpi across; 196 or 98 lines per inch down);
// unknown (no page-size lines) when either count is negative, -1 (unknown) or wrapped past 32,767.
struct PageSizeMm {
    short width = -1;
    short length = -1;
    bool Known() const noexcept { return width != -1 && length != -1; }
};
PageSizeMm PageSizeFromPixels(short widthPixels, short lengthPixels, bool fine) noexcept;

// "JPARM FROMUSER" with "name on number", the name or the number; built is false when both are NULL (the
// line is then not sent).
std::string FromUserLine(const wchar_t* callerName, const wchar_t* callerNumber, bool& built);
// "JPARM DIALSTRING" with the number, a leading "T" or "P" and every parenthesis dropped.
std::string DialStringLine(const wchar_t* receiverNumber);
std::string DocumentLine(const std::string& documentName);
// The recipient for "JPARM TOUSER", empty (no line) when absent, empty or 255 characters and longer.
std::string RecipientName(const wchar_t* receiverName);
std::string ToUserLine(const std::string& recipient);
std::string ModemLine(const std::string& modem);
// "JPARM NOTIFYADDR" and "JPARM JOBINFO", each with its value as an Argument.
std::string NotifyAddrLine(const std::string& address);
std::string JobInfoLine(const std::string& billcode);

// The NOTIFY line for a mode number: 0 none, 2 done+requeue, anything else done.
const char* NotifyLine(int mode) noexcept;

// The LASTTIME line from the reply to the LASTTIME query: its second number, at least six digits. False
// when the reply holds no second number.
bool LastTimeLineFromReply(const char* reply, std::string& line);

}  // namespace tolvane
