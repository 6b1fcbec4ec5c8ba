// The page-size formulas in IEEE double arithmetic, as the server has always been told them. This file is
// compiled for SSE2 arithmetic (see CMakeLists.txt), so every operation rounds to a double, whatever the
// target's own floating-point unit does.
#include "page_size_reference.h"

namespace reference {

short WidthMm(short pixels)
{
    return static_cast<short>(static_cast<double>(pixels) * 0.12450980392156862);
}

short LengthMm(short pixels, bool fine)
{
    return static_cast<short>((static_cast<double>(pixels) * 25.4) / (fine ? 196.0 : 98.0));
}

}  // namespace reference
