/*
 * Calls COM members by name. Invoke looks up the DISPID with GetIDsOfNames and calls
 * IDispatch::Invoke, while the property and method helpers only build the DISPPARAMS for it.
 * Create and GetObject are the two ways to obtain an object, and each keeps the IID of the
 * interface it asked for so that error information can be matched to it. Failures become com_error
 * in one of two ways: from an EXCEPINFO filled by the call, or from the thread's error object when
 * the object declares error information for that interface.
 */
#include "dispatch_object.h"

#include <ole2.h>

#include <string>

#include "com_error.h"

namespace tolvane::applet {
namespace {

// The texts of an EXCEPINFO belong to the caller of Invoke.
class ExceptionInfo {
public:
    // Zeroed so that the destructor frees only the texts the call actually filled.
    ExceptionInfo() noexcept { ::ZeroMemory(&info_, sizeof(info_)); }
    ExceptionInfo(const ExceptionInfo&) = delete;
    ExceptionInfo& operator=(const ExceptionInfo&) = delete;
    ~ExceptionInfo()
    {
        ::SysFreeString(info_.bstrSource);
        ::SysFreeString(info_.bstrDescription);
        ::SysFreeString(info_.bstrHelpFile);
    }

    EXCEPINFO* get() noexcept { return &info_; }

    com_error ToError()
    {
        // A deferred fill-in must run before the fields are read; until it does, the description
        // may still be empty.
        if (info_.pfnDeferredFillIn)
            info_.pfnDeferredFillIn(&info_);
        // An exception with no scode still has to fail, so it becomes DISP_E_EXCEPTION.
        const HRESULT hr = info_.scode != 0 ? info_.scode : DISP_E_EXCEPTION;
        std::wstring description;
        if (info_.bstrDescription)
            description.assign(info_.bstrDescription, ::SysStringLen(info_.bstrDescription));
        return com_error(hr, std::move(description));
    }

private:
    EXCEPINFO info_;
};

}  // namespace

DispatchObject::DispatchObject(com_ptr<IDispatch> dispatch, const IID& iid) noexcept
    : dispatch_(std::move(dispatch)), iid_(iid)
{
}

DispatchObject DispatchObject::Create(const wchar_t* progId, const IID& iid)
{
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        throw com_error(hr);
    com_ptr<IUnknown> unknown;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                            IID_IUnknown, unknown.put_void());
    if (FAILED(hr))
        throw com_error(hr);
    // OleRun puts the object into its running state before any interface is asked for.
    hr = ::OleRun(unknown.get());
    if (FAILED(hr))
        throw com_error(hr);
    com_ptr<IDispatch> dispatch;
    hr = unknown->QueryInterface(iid, dispatch.put_void());
    if (FAILED(hr))
        throw com_error(hr);
    if (!dispatch)
        throw com_error(E_POINTER);
    return DispatchObject(std::move(dispatch), iid);
}

DispatchObject DispatchObject::GetObject(const wchar_t* name, const IID& iid) const
{
    unique_variant value;
    GetProperty(name, value.get());
    IUnknown* unknown = nullptr;
    // The property's reference stays in value, which releases it, and dispatch takes its own
    // reference through QueryInterface. Any other VARIANT type, such as VT_EMPTY, gives E_POINTER.
    if (value->vt == VT_DISPATCH)
        unknown = value->pdispVal;
    else if (value->vt == VT_UNKNOWN)
        unknown = value->punkVal;
    if (!unknown)
        throw com_error(E_POINTER);
    com_ptr<IDispatch> dispatch;
    const HRESULT hr = unknown->QueryInterface(iid, dispatch.put_void());
    if (FAILED(hr))
        throw com_error(hr);
    if (!dispatch)
        throw com_error(E_POINTER);
    return DispatchObject(std::move(dispatch), iid);
}

void DispatchObject::GetProperty(const wchar_t* name, VARIANT* result) const
{
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    Invoke(name, DISPATCH_PROPERTYGET, params, result);
}

void DispatchObject::PutProperty(const wchar_t* name, const VARIANT& value) const
{
    // A shallow copy, because DISPPARAMS wants a non-const array. Any BSTR in the value stays the
    // caller's and is not cleared here.
    VARIANT argument = value;
    // IDispatch requires the argument of a property put to be named DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&argument, &named, 1, 1};
    Invoke(name, DISPATCH_PROPERTYPUT, params, nullptr);
}

void DispatchObject::CallMethod(const wchar_t* name, const VARIANT* argument) const
{
    VARIANT copy;
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    if (argument) {
        copy = *argument;
        params.rgvarg = &copy;
        params.cArgs = 1;
    }
    // Any return value lands in ignored and is cleared on return.
    unique_variant ignored;
    Invoke(name, DISPATCH_METHOD, params, ignored.get());
}

void DispatchObject::Invoke(const wchar_t* name, WORD flags, DISPPARAMS& params, VARIANT* result) const
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // A name the object does not know fails here, before any call is made.
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        RaiseWithErrorInfo(hr);
    ExceptionInfo exception;
    UINT argumentError = 0;
    hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception.get(),
                           &argumentError);
    // Late-bound, a failing member's error information may come back in the EXCEPINFO instead of on the
    // thread; it is the same error, told through the dispatch interface.
    if (hr == DISP_E_EXCEPTION)
        throw exception.ToError();
    if (FAILED(hr))
        RaiseWithErrorInfo(hr);
}

void DispatchObject::RaiseWithErrorInfo(HRESULT hr) const
{
    std::wstring description;
    com_ptr<ISupportErrorInfo> support;
    // The thread's error object belongs to this call only when the object declares error
    // information for the interface it was reached through. Otherwise the error carries just the
    // code.
    if (SUCCEEDED(dispatch_->QueryInterface(IID_ISupportErrorInfo, support.put_void())) && support &&
        support->InterfaceSupportsErrorInfo(iid_) == S_OK) {
        com_ptr<IErrorInfo> info;
        if (::GetErrorInfo(0, info.put()) == S_OK && info) {
            unique_bstr text;
            if (SUCCEEDED(info->GetDescription(text.put())) && text)
                description.assign(text.get(), ::SysStringLen(text.get()));
        }
    }
    throw com_error(hr, std::move(description));
}

}  // namespace tolvane::applet
