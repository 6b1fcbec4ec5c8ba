// The error that a failing COM call raises: its HRESULT and, when the object supplied one, the description
// of its error information.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace tolvane::applet {

class com_error {
public:
    explicit com_error(HRESULT hr, std::wstring description = {}) : hr_(hr), description_(std::move(description)) {}

    HRESULT hr() const noexcept { return hr_; }
    const std::wstring& description() const noexcept { return description_; }

private:
    HRESULT hr_;
    std::wstring description_;
};

}  // namespace tolvane::applet
