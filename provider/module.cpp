/*
 * One global module handle: SetProviderModule stores it, ProviderModule returns it.
 */
#include "module.h"

namespace {
HMODULE g_hModule = nullptr;
}

HMODULE ProviderModule() noexcept
{
    return g_hModule;
}

void SetProviderModule(HMODULE module) noexcept
{
    g_hModule = module;
}
