#include "submission_lines.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "scan_int.h"

namespace tolvane {

namespace {

template <typename String>
void AppendQuoted(String& out, const std::string& value)
{
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

bool ReadAsSentBare(const std::string& value)
{
    return !value.empty() && value[0] != '"' && value.find(' ') == std::string::npos;
}

template <typename String>
void AppendArgument(String& out, const std::string& value)
{
    if (ReadAsSentBare(value))
        out += value;
    else
        AppendQuoted(out, value);
}

// A SecretString wipes every block it outgrows, so the line may grow as it likes.
template <typename String>
String Command(const char* prefix, const std::string& value)
{
    String line(prefix);
    AppendArgument(line, value);
    return line;
}

std::string QuotedLine(const char* prefix, const std::string& value)
{
    return prefix + Quoted(value);
}

// The spaces and tab that "%d" skips, then the digits and sign it reads.
const char* SkipNumber(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p;
}

}  // namespace

std::string ToAnsi(const wchar_t* text)
{
    if (!text || !*text)
        return std::string();
    int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr) != size)
        return std::string();
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

std::string Quoted(const std::string& value)
{
    std::string result;
    result.reserve(value.size() + 2);
    AppendQuoted(result, value);
    return result;
}

std::string Argument(const std::string& value)
{
    std::string result;
    AppendArgument(result, value);
    return result;
}

std::string UserCommand(const std::string& name)
{
    return Command<std::string>("USER ", name);
}

SecretString PassCommand(const std::string& password)
{
    return Command<SecretString>("PASS ", password);
}

bool DocumentNameFromStotReply(const char* reply, std::string& name)
{
    const char* slash = std::strchr(reply, '/');
    if (!slash)
        return false;
    // A "(" before the path (in the reply's own text) does not end it; the name ends at the first "(" after.
    const char* paren = std::strchr(slash, '(');
    if (!paren)
        return false;
    size_t length = static_cast<size_t>(paren - slash);
    while (length > 1 && slash[length - 1] == ' ')
        --length;
    name.assign(slash, length);
    return true;
}

namespace {

// One page dimension in pixels to whole millimetres, exactly as the server has always been told: the double
// formulas width x 0.12450980392156862 and length x 25.4 / (196.0 or 98.0), truncated. Worked out in
// integers, because 32-bit x86 code computes doubles in the x87's 80-bit registers, where a product that
// rounds to just below a whole number as a double can stay on it (or the other way round), so the
// truncated millimetres would differ from the double result for some sizes.
//
// The exact size is pixels x 127 / denominator mm. Unless the pixels are a whole multiple of the
// denominator, its fraction is at least 1/1020, far beyond the formulas' rounding errors, so truncating the
// exact quotient gives the double result. At a whole multiple the exact size is a whole number and the
// double result lands on it or just below it, depending on how the product rounds; `landsOn` tells, by
// default and for the exceptional multiples.
struct Scale {
    int denominator;
    bool landsOnByDefault;
    int exceptions[3];
};
constexpr Scale kAcross = {1020, false, {9, 17, 18}};  // 0.12450980392156862 is below 127/1020
constexpr Scale kFineDown = {980, true, {21, 0, 0}};   // 25.4 as a double is below 25.4
constexpr Scale kNormalDown = {490, true, {21, 42, 0}};

bool LandsOn(const Scale& scale, int multiple) noexcept
{
    for (int exception : scale.exceptions)
        if (exception == multiple)
            return !scale.landsOnByDefault;
    return scale.landsOnByDefault;
}

short Millimetres(short pixels, const Scale& scale) noexcept
{
    int magnitude = pixels < 0 ? -static_cast<int>(pixels) : pixels;
    int mm = magnitude * 127 / scale.denominator;
    if (magnitude != 0 && magnitude % scale.denominator == 0 && !LandsOn(scale, magnitude / scale.denominator))
        --mm;
    return static_cast<short>(pixels < 0 ? -mm : mm);
}

}  // namespace

PageSizeMm PageSizeFromPixels(short widthPixels, short lengthPixels, bool fine) noexcept
{
    PageSizeMm size;
    // A negative count of pixels is a page too large for 16 bits, not a size: no page-size lines then.
    if (widthPixels < 0 || lengthPixels < 0)
        return size;
    size.width = Millimetres(widthPixels, kAcross);
    size.length = Millimetres(lengthPixels, fine ? kFineDown : kNormalDown);
    return size;
}

std::string FromUserLine(const wchar_t* callerName, const wchar_t* callerNumber, bool& built)
{
    built = false;
    std::string sender;
    if (callerName) {
        sender += ToAnsi(callerName);
        built = true;
    }
    if (callerNumber) {
        if (built)
            sender += " on ";
        sender += ToAnsi(callerNumber);
        built = true;
    }
    return QuotedLine("JPARM FROMUSER ", sender);
}

std::string DialStringLine(const wchar_t* receiverNumber)
{
    std::string number = ToAnsi(receiverNumber);
    size_t start = !number.empty() && (number[0] == 'T' || number[0] == 'P') ? 1 : 0;
    std::string dial;
    for (size_t i = start; i < number.size(); ++i) {
        if (number[i] != '(' && number[i] != ')')
            dial += number[i];
    }
    return QuotedLine("JPARM DIALSTRING ", dial);
}

std::string DocumentLine(const std::string& documentName)
{
    return QuotedLine("JPARM DOCUMENT ", documentName);
}

std::string RecipientName(const wchar_t* receiverName)
{
    if (!receiverName || std::wcslen(receiverName) >= 255)
        return std::string();
    try {
        return ToAnsi(receiverName);
    } catch (...) {
        return std::string();
    }
}

std::string ToUserLine(const std::string& recipient)
{
    return QuotedLine("JPARM TOUSER ", recipient);
}

std::string ModemLine(const std::string& modem)
{
    return QuotedLine("JPARM MODEM ", modem);
}

std::string NotifyAddrLine(const std::string& address)
{
    return Command<std::string>("JPARM NOTIFYADDR ", address);
}

std::string JobInfoLine(const std::string& billcode)
{
    return Command<std::string>("JPARM JOBINFO ", billcode);
}

const char* NotifyLine(int mode) noexcept
{
    switch (mode) {
    case 0:
        return "JPARM NOTIFY \"none\"";
    case 2:
        return "JPARM NOTIFY \"done+requeue\"";
    default:
        return "JPARM NOTIFY \"done\"";
    }
}

bool LastTimeLineFromReply(const char* reply, std::string& line)
{
    int code = 0;
    if (!ScanLeadingInt(reply, code))
        return false;
    int value = 0;
    if (!ScanLeadingInt(SkipNumber(reply), value))
        return false;
    char text[32];
    std::snprintf(text, sizeof(text), "JPARM LASTTIME %06d", value);
    line = text;
    return true;
}

}  // namespace tolvane
