/*
 * Parses a leading decimal integer the way "%d" does, but saturates instead of wrapping when the
 * number overflows.
 */
#include "scan_int.h"

#include <climits>

namespace tolvane {

namespace {
bool IsScanSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

bool ScanLeadingInt(std::string_view text, int& value) noexcept
{
    size_t i = 0;
    while (i < text.size() && IsScanSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return false;
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Accumulation stops once the magnitude passes INT_MAX + 1, so the long long never
        // overflows, while the remaining digits are still skipped: "99999999999" stops above
        // 2147483648 and saturates.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1)
            magnitude = magnitude * 10 + (text[i] - '0');
    }
    // Only the negative side reaches INT_MIN, whose magnitude is INT_MAX + 1.
    if (negative)
        value = magnitude > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-magnitude);
    else
        value = magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
    return true;
}

}  // namespace tolvane
