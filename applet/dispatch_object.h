// One interface of a COM object, called late-bound: members are reached by name through the interface's own
// IDispatch, so the object's dual interfaces serve without declarations of their own. Every failing call
// raises a com_error carrying the object's error information for that interface, when it gives any.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "com_owners.h"

namespace tolvane::applet {

class DispatchObject {
public:
    // Creates the object that the ProgID names (in-process server, handler or local server), runs it and
    // asks it for the interface. Creation failures carry no error information.
    static DispatchObject Create(const wchar_t* progId, const IID& iid);

    DispatchObject(DispatchObject&&) noexcept = default;
    DispatchObject& operator=(DispatchObject&&) noexcept = default;

    // A property that hands back another interface of the object model; none at all raises E_POINTER.
    DispatchObject GetObject(const wchar_t* name, const IID& iid) const;
    void GetProperty(const wchar_t* name, VARIANT* result) const;
    void PutProperty(const wchar_t* name, const VARIANT& value) const;
    // A method with at most one argument, as the objects used here need.
    void CallMethod(const wchar_t* name, const VARIANT* argument = nullptr) const;

private:
    DispatchObject(com_ptr<IDispatch> dispatch, const IID& iid) noexcept;

    void Invoke(const wchar_t* name, WORD flags, DISPPARAMS& params, VARIANT* result) const;
    [[noreturn]] void RaiseWithErrorInfo(HRESULT hr) const;

    com_ptr<IDispatch> dispatch_;
    IID iid_;
};

}  // namespace tolvane::applet
