// Owners for what COM hands out: interface pointers, BSTR texts and VARIANTs, each released on every path.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

#include "tolvane/unique_any.h"

namespace tolvane {

namespace handle_traits {
struct bstr {
    using type = BSTR;
    static type invalid() noexcept { return nullptr; }
    static void close(type s) noexcept { ::SysFreeString(s); }
};
}  // namespace handle_traits

using unique_bstr = unique_any<handle_traits::bstr>;

// One reference to a COM interface; moving hands the reference on, destruction releases it.
template <typename Interface>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : p_(other.release()) {}
    com_ptr& operator=(com_ptr&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~com_ptr() { reset(); }

    Interface* get() const noexcept { return p_; }
    Interface* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // The slot for a call that hands out a new reference.
    Interface** put() noexcept
    {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    Interface* release() noexcept { return std::exchange(p_, nullptr); }
    void reset(Interface* p = nullptr) noexcept
    {
        if (Interface* old = std::exchange(p_, p))
            old->Release();
    }

private:
    Interface* p_ = nullptr;
};

// A VARIANT that clears what it holds (a BSTR, an interface reference) when it goes.
class unique_variant {
public:
    unique_variant() noexcept { ::VariantInit(&v_); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { ::VariantClear(&v_); }

    VARIANT* get() noexcept { return &v_; }
    const VARIANT& operator*() const noexcept { return v_; }
    const VARIANT* operator->() const noexcept { return &v_; }

private:
    VARIANT v_;
};

}  // namespace tolvane
