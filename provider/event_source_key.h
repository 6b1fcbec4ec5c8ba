// The event source under which the provider reports to the Application event log.
#pragma once

// Creates the source's key with the library as its message file; a failure is traced and otherwise ignored,
// since the provider runs without its event source too.
void WriteEventSourceKey(const wchar_t* libraryPath) noexcept;
// Removes the key with all it holds; a failure is traced and otherwise ignored.
void DeleteEventSourceKey() noexcept;
