/*
 * Finds a message box shown by a child process, reads what it shows, and clicks its buttons for
 * the test. WaitForMessageBox polls EnumWindows through MatchBox and a shared Search record, then
 * fills a MessageBoxView. Icon copies the icon control's screen area into a memory bitmap through
 * Pixels. It then compares that pixel by pixel with each stock icon drawn at the same size over
 * the same background.
 */
#include "message_box_view.h"

#include <array>
#include <climits>
#include <cstdint>

#include "child_process.h"
#include "tolvane/unique_any.h"

namespace tolvane::test {
namespace {

// Dialog item id of the static control holding the box's message; when the box has no such item,
// text stays empty.
constexpr int kMessageTextId = 0xFFFF;

std::string WindowText(HWND window)
{
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

std::string ClassName(HWND window)
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof(name));
    return name;
}

struct Search {
    DWORD process;
    HWND found;
};

// EnumWindows callback that takes the first visible top-level window of the searched process with
// the dialog class "#32770"; returning FALSE ends the enumeration there.
BOOL CALLBACK MatchBox(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process && IsWindowVisible(window) && ClassName(window) == "#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Stops at the first visible Static child whose style type is SS_ICON; the HWND passed as context
// stays null when none matches.
BOOL CALLBACK FindIconStatic(HWND child, LPARAM context)
{
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if (ClassName(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) {
        *reinterpret_cast<HWND*>(context) = child;
        return FALSE;
    }
    return TRUE;
}

// 32-bit pixels of a width x height area, drawn by the callback into a memory bitmap.
template <typename Draw>
std::vector<std::uint32_t> Pixels(int width, int height, Draw draw)
{
    unique_hdc screen(CreateDCA("DISPLAY", nullptr, nullptr, nullptr));
    unique_hdc memory(CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so pixel 0 is the top-left corner and rows
    // follow screen order.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    unique_gdi_object bitmap(CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap)
        return {};
    HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
    draw(screen.get(), memory.get());
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> pixels(first, first + width * height);
    // The bitmap is selected out before unique_gdi_object deletes it at scope end, because a
    // bitmap still selected into a DC cannot be deleted.
    SelectObject(memory.get(), previous);
    return pixels;
}

// Masking drops the top byte, so only colour counts. It returns INT_MAX for unequal sizes or an
// empty capture, and Icon accepts only a strictly smaller difference, so such a pair never becomes
// the best candidate.
int Difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return INT_MAX;
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return differing;
}

}  // namespace

std::string MessageBoxView::Icon() const
{
    HWND iconStatic = nullptr;
    EnumChildWindows(window, FindIconStatic, reinterpret_cast<LPARAM>(&iconStatic));
    if (!iconStatic)
        return "none";
    RECT area{};
    GetWindowRect(iconStatic, &area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;

    struct Candidate {
        const char* name;
        LPCSTR id;
    };
    const std::array<Candidate, 4> candidates{{{"error", IDI_ERROR},
                                               {"question", IDI_QUESTION},
                                               {"warning", IDI_WARNING},
                                               {"information", IDI_INFORMATION}}};

    // The box paints itself on its own schedule, so the screen is read until one drawing matches exactly.
    std::string best = "unrecognised";
    // Up to 50 captures 20 ms apart, about one second in all; best carries over, so the nearest
    // name reported comes from the latest attempt that could be compared.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto shown = Pixels(width, height, [&](HDC screen, HDC memory) {
            BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
        });
        if (shown.empty())
            break;
        int bestDifference = INT_MAX;
        for (const auto& candidate : candidates) {
            const auto drawn = Pixels(width, height, [&](HDC, HDC memory) {
                // The icons' corners are transparent, so the box's own background shows there.
                const COLORREF background = RGB(shown[0] >> 16 & 0xFF, shown[0] >> 8 & 0xFF, shown[0] & 0xFF);
                unique_gdi_object brush(CreateSolidBrush(background));
                RECT all{0, 0, width, height};
                FillRect(memory, &all, static_cast<HBRUSH>(brush.get()));
                // The stock icon is stretched to the control's size so both images have equal
                // dimensions and compare pixel for pixel.
                DrawIconEx(memory, 0, 0, LoadIconA(nullptr, candidate.id), width, height, 0, nullptr, DI_NORMAL);
            });
            const int difference = Difference(shown, drawn);
            if (difference < bestDifference) {
                bestDifference = difference;
                best = candidate.name;
            }
        }
        if (bestDifference == 0)
            return best;
        Sleep(20);
    }
    return "unrecognised (nearest: " + best + ")";
}

void MessageBoxView::Click(int buttonId) const
{
    // BM_CLICK is sent synchronously, so the press has been handled on return; SMTO_ABORTIFHUNG
    // and the 5000 ms limit keep a hung box from blocking the test.
    SendMessageTimeoutA(GetDlgItem(window, buttonId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
}

std::optional<MessageBoxView> WaitForMessageBox(const ChildProcess& owner, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    Search search{owner.id(), nullptr};
    while (!search.found) {
        if (!owner.running() || GetTickCount() - start > milliseconds)
            return std::nullopt;
        // Each pass sleeps before enumerating, so even a box already showing is seen only after 20
        // ms; unsigned tick subtraction keeps the timeout right across a tick-count wrap.
        Sleep(20);
        EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    }

    MessageBoxView view;
    view.window = search.found;
    view.caption = WindowText(search.found);
    if (HWND text = GetDlgItem(search.found, kMessageTextId))
        view.text = WindowText(text);
    // Buttons are recorded in this fixed id order, not screen order, and hidden ones are left out.
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDCLOSE, IDHELP}) {
        HWND button = GetDlgItem(search.found, id);
        if (button && IsWindowVisible(button))
            view.buttons.push_back(id);
    }
    view.topmost = (GetWindowLongA(search.found, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    return view;
}

}  // namespace tolvane::test
