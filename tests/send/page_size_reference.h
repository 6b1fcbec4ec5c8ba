/*
 * Declares the reference conversions of page pixel counts to millimetres.
 */
#pragma once

namespace reference {
short WidthMm(short pixels);
short LengthMm(short pixels, bool fine);
}  // namespace reference
