// The job's status triple as one value. The sending thread rewrites it as the job goes on while the Fax
// service's threads read it for FaxDevReportStatus and the posted records: a reader must never see a status of
// one moment with the error code of another. The one writer never waits; a reader that meets a write half
// done reads again.
#pragma once

#include <windows.h>

#include <atomic>

struct FaxStatusTriple {
    DWORD statusId = 0;
    DWORD errorCode = 0;
    DWORD stringId = 0;
};

class CStatusTriple {
public:
    // One writer at a time: the thread that runs the job's send.
    void Set(const FaxStatusTriple& value) noexcept
    {
        const LONG sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_statusId.store(value.statusId, std::memory_order_relaxed);
        m_errorCode.store(value.errorCode, std::memory_order_relaxed);
        m_stringId.store(value.stringId, std::memory_order_relaxed);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    // Any thread.
    FaxStatusTriple Get() const noexcept
    {
        for (unsigned tries = 0;; ++tries) {
            const LONG before = m_sequence.load(std::memory_order_acquire);
            if ((before & 1) == 0) {
                FaxStatusTriple value;
                value.statusId = m_statusId.load(std::memory_order_relaxed);
                value.errorCode = m_errorCode.load(std::memory_order_relaxed);
                value.stringId = m_stringId.load(std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_acquire);
                if (m_sequence.load(std::memory_order_relaxed) == before)
                    return value;
            }
            // The writer was stopped mid-way; let it finish.
            ::Sleep(tries < 16 ? 0 : 1);
        }
    }

private:
    std::atomic<LONG> m_sequence{0};
    std::atomic<DWORD> m_statusId{0};
    std::atomic<DWORD> m_errorCode{0};
    std::atomic<DWORD> m_stringId{0};
};
