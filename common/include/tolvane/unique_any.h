// Move-only owners for the handles the system hands out, so that every path releases what it opened.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace tolvane {

// Traits gives the handle type, its empty value and its close function, so each kind of handle is
// checked against its own empty value.
template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() noexcept : value_(Traits::invalid()) {}
    explicit unique_any(pointer value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    // The source is left empty, so its destructor closes nothing.
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        // The handle held before is closed before the other's is taken over.
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    pointer get() const noexcept { return value_; }
    // True for any value other than the trait's empty value.
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

    // Releases what is held and hands out the slot for an API that returns a new handle through a pointer.
    pointer* put() noexcept
    {
        // The old handle is closed first; otherwise the API's write into the slot would lose it
        // unclosed.
        reset();
        return &value_;
    }

    // The caller becomes the owner; nothing is closed.
    pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }

    void reset(pointer value = Traits::invalid()) noexcept
    {
        pointer old = std::exchange(value_, value);
        // The new value is stored before the old one is closed.
        if (old != Traits::invalid())
            Traits::close(old);
    }

private:
    pointer value_;
};

namespace handle_traits {
struct hkey {
    using type = HKEY;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::RegCloseKey(h); }
};
struct kernel_handle {
    using type = HANDLE;
    // For APIs that report failure as null, such as CreateThread.
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
struct file_handle {
    using type = HANDLE;
    // CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so that value is what marks a
    // file owner as empty.
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
struct socket {
    using type = SOCKET;
    // Sockets are closed with closesocket, not CloseHandle.
    static type invalid() noexcept { return INVALID_SOCKET; }
    static void close(type s) noexcept { ::closesocket(s); }
};
struct hmodule {
    using type = HMODULE;
    static type invalid() noexcept { return nullptr; }
    // FreeLibrary drops one of the module's load counts.
    static void close(type h) noexcept { ::FreeLibrary(h); }
};
struct sc_handle {
    using type = SC_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseServiceHandle(h); }
};
struct local_mem {
    using type = HLOCAL;
    static type invalid() noexcept { return nullptr; }
    // For buffers the system allocates with LocalAlloc and the caller must free, such as
    // CryptProtectData output.
    static void close(type h) noexcept { ::LocalFree(h); }
};
struct event_source {
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    // For handles from RegisterEventSource.
    static void close(type h) noexcept { ::DeregisterEventSource(h); }
};
struct device_context {
    using type = HDC;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteDC(h); }
};
struct gdi_object {
    using type = HGDIOBJ;
    static type invalid() noexcept { return nullptr; }
    // For pens, brushes, bitmaps and other GDI objects.
    static void close(type h) noexcept { ::DeleteObject(h); }
};
}  // namespace handle_traits

using unique_hkey = unique_any<handle_traits::hkey>;
using unique_handle = unique_any<handle_traits::kernel_handle>;
using unique_file = unique_any<handle_traits::file_handle>;
using unique_socket = unique_any<handle_traits::socket>;
using unique_hmodule = unique_any<handle_traits::hmodule>;
using unique_schandle = unique_any<handle_traits::sc_handle>;
using unique_hlocal = unique_any<handle_traits::local_mem>;
using unique_event_source = unique_any<handle_traits::event_source>;
// Only for DCs from CreateDC or CreateCompatibleDC; a DC from GetDC goes back through ReleaseDC.
using unique_hdc = unique_any<handle_traits::device_context>;
using unique_gdi_object = unique_any<handle_traits::gdi_object>;

}  // namespace tolvane
