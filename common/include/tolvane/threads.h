// Threads and locks on plain Win32 for the test programs and tools. Everything ships from the compilers'
// win32 thread model, whose C++ library has no std::thread, std::mutex or std::future; the test programs
// use the same compilers, so that they link the very objects that ship.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "tolvane/unique_any.h"

namespace tolvane {

// A critical section that std::lock_guard and std::unique_lock can hold.
class Mutex {
public:
    Mutex() noexcept { ::InitializeCriticalSection(&section_); }
    ~Mutex() { ::DeleteCriticalSection(&section_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() noexcept { ::EnterCriticalSection(&section_); }
    void unlock() noexcept { ::LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// A thread running one function. Unlike std::thread, a thread that is neither joined nor detached is
// joined on destruction instead of ending the program.
class Thread {
public:
    Thread() noexcept = default;
    explicit Thread(std::function<void()> body)
    {
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        handle_.reset(::CreateThread(nullptr, 0, &Thread::Start, owned.get(), 0, nullptr));
        if (!handle_)
            throw std::bad_alloc();
        owned.release();
    }
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept
    {
        if (this != &other) {
            join();
            handle_ = std::move(other.handle_);
        }
        return *this;
    }
    ~Thread() { join(); }

    bool joinable() const noexcept { return static_cast<bool>(handle_); }
    void join() noexcept
    {
        if (handle_) {
            ::WaitForSingleObject(handle_.get(), INFINITE);
            handle_.reset();
        }
    }
    // Waits at most `ms` milliseconds; true once the thread has ended (the thread is then joined).
    bool join_for(DWORD ms) noexcept
    {
        if (!handle_)
            return true;
        if (::WaitForSingleObject(handle_.get(), ms) != WAIT_OBJECT_0)
            return false;
        handle_.reset();
        return true;
    }
    // Lets the thread run on unowned, for a thread stuck in a call that a test must not wait for.
    void detach() noexcept { handle_.reset(); }
    HANDLE native_handle() const noexcept { return handle_.get(); }

private:
    static DWORD WINAPI Start(void* param)
    {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
        (*body)();
        return 0;
    }

    unique_any<handle_traits::kernel_handle> handle_;
};

}  // namespace tolvane
