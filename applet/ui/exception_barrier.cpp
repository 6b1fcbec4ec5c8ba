#include "ui/exception_barrier.h"

#include <new>

#include "ui/win_app.h"

namespace ui {
namespace {

constexpr char kOutOfMemoryText[] = "Not enough memory to complete the operation.";
constexpr char kUnexpectedText[] = "The operation could not be completed because of an unexpected error.";

const char* Caption() noexcept
{
    // The name is settled before any window of the applet exists; should it not be, the box goes without.
    try {
        if (CWinApp* app = AfxGetApp())
            return app->AppName().c_str();
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

void ReportCurrentException(HWND owner) noexcept
{
    const char* text = kUnexpectedText;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        text = kOutOfMemoryText;
    } catch (...) {
    }
    ::MessageBoxA(owner, text, Caption(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace ui
