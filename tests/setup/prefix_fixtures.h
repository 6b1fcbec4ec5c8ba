// Small pieces of machine state that the launcher's tests set up in the Wine prefix and take down again.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tolvane::test {

// A fresh folder under the prefix's temporary folder, removed with its contents afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& leaf) const { return path_ + "\\" + leaf; }

private:
    std::string path_;
};

void CopyProgram(const std::string& from, const std::string& to);
void MakeFolder(const std::string& path);

// The Windows version that Wine reports to one executable name ("win2k", "winxp", "win98", ...).
class WindowsVersionFor {
public:
    WindowsVersionFor(const std::string& executable, const std::string& version);
    WindowsVersionFor(const WindowsVersionFor&) = delete;
    WindowsVersionFor& operator=(const WindowsVersionFor&) = delete;
    ~WindowsVersionFor();

private:
    std::string key_;
};

// A library that Wine's loader treats as absent for one executable name (a per-program override that
// disables it), as on a Windows that lacks it: a program importing it does not start, LoadLibrary fails.
class LibraryMissingFor {
public:
    LibraryMissingFor(const std::string& executable, const std::string& library);
    LibraryMissingFor(const LibraryMissingFor&) = delete;
    LibraryMissingFor& operator=(const LibraryMissingFor&) = delete;
    ~LibraryMissingFor();

private:
    std::string key_;
};

// An environment variable of this process, and so of the programs it starts, for the fixture's lifetime.
class EnvironmentVariable {
public:
    EnvironmentVariable(const std::string& name, const std::string& value);
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
    ~EnvironmentVariable();

private:
    std::string name_;
};

// Whether a service of the given name is known to the service control manager.
bool ServiceExists(const char* name);

// An installed (never started) "Fax" service.
class FaxServiceEntry {
public:
    FaxServiceEntry();
    FaxServiceEntry(const FaxServiceEntry&) = delete;
    FaxServiceEntry& operator=(const FaxServiceEntry&) = delete;
    ~FaxServiceEntry();
};

// A product code that Windows Installer reports as advertised to this user, or also as installed, through
// the registry entries that Wine's msi reads.
class KnownProduct {
public:
    enum class Kind { Advertised, Installed };
    KnownProduct(const std::string& productCode, Kind kind);
    KnownProduct(const KnownProduct&) = delete;
    KnownProduct& operator=(const KnownProduct&) = delete;
    ~KnownProduct();

private:
    std::string productKey_;
    std::string propertiesKey_;
};

// What the recorder stand-in wrote when it was started.
struct RecorderRecord {
    DWORD processId = 0;
    std::string commandLine;
    std::string currentFolder;
    std::string program;
};

// Waits (bounded) for the recorder's record to appear.
std::optional<RecorderRecord> WaitForRecord(const std::string& path, DWORD milliseconds);

// Waits (bounded) for a process to end, so that its program file can be removed.
void WaitForProcessEnd(DWORD processId, DWORD milliseconds);

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace tolvane::test
