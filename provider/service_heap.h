// The heap the Fax service hands to FaxDevInitialize: every object of the provider and every status record
// it posts comes from it, and the Fax service frees the posted records to it.
#pragma once

#include <windows.h>

#include <cstddef>

void SetServiceHeap(HANDLE heap) noexcept;
// Null before FaxDevInitialize and again once FaxDevShutdown has returned: the service may destroy the heap
// then.
HANDLE ServiceHeap() noexcept;
// A zeroed block from the service heap, or null (no heap yet, or none left).
void* ServiceHeapAlloc(size_t size) noexcept;
void ServiceHeapFree(void* block) noexcept;
