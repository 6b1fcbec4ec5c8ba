/*
 * Sets up and removes Wine-prefix state for tests: temporary folders, per-executable Wine
 * overrides, environment variables, a service entry and Windows Installer product keys. It also
 * has helpers that wait for files and processes. Each fixture writes its state in its constructor
 * and removes it in its destructor. Setup failures throw std::runtime_error with the Win32 error
 * code through Check, while destructors ignore failures.
 */
#include "prefix_fixtures.h"

#include <shlwapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tolvane/unique_any.h"

namespace tolvane::test {
namespace {

void Check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

void SetValue(HKEY root, const std::string& key, const char* name, DWORD type, const void* data, DWORD size)
{
    unique_hkey opened;
    LSTATUS status = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(), nullptr);
    if (status == ERROR_SUCCESS && name)
        status = RegSetValueExA(opened.get(), name, 0, type, static_cast<const BYTE*>(data), size);
    // Registry calls return their error instead of setting the last error, so the status is stored
    // there for Check to report; a null name only creates the key.
    SetLastError(status);
    Check(status == ERROR_SUCCESS, "registry key " + key);
}

// Windows Installer's registry form of a GUID: the first three groups reversed, then each byte's two
// digits swapped.
std::string PackedGuid(const std::string& guid)
{
    // Expects the braced form, as in {12345678-9ABC-DEF0-1234-56789ABCDEF0}; the offsets skip the
    // brace and hyphens, giving 123456789ABCDEF0123456789ABCDEF0.
    const std::string digits = guid.substr(1, 8) + guid.substr(10, 4) + guid.substr(15, 4) + guid.substr(20, 4) +
                               guid.substr(25, 12);
    std::string packed(digits.rbegin() + 24, digits.rend());  // the first 8 reversed
    packed.append(digits.rbegin() + 20, digits.rbegin() + 24);
    packed.append(digits.rbegin() + 16, digits.rbegin() + 20);
    // In the example the last 16 digits 123456789ABCDEF0 become 21436587A9CBED0F, so the whole
    // packs to 87654321CBA90FED21436587A9CBED0F.
    for (size_t i = 16; i < 32; i += 2) {
        packed += digits[i + 1];
        packed += digits[i];
    }
    return packed;
}

std::string CurrentUserSid()
{
    unique_handle token;
    Check(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()), "OpenProcessToken");
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    Check(GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size), "GetTokenInformation");
    char* text = nullptr;
    Check(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text), "ConvertSidToStringSid");
    unique_hlocal owned(text);
    // The returned std::string copies the text before owned releases it at scope end.
    return text;
}

}  // namespace

ScratchFolder::ScratchFolder()
{
    char temp[MAX_PATH] = "";
    Check(GetTempPathA(MAX_PATH, temp) != 0, "GetTempPath");
    // The process id and a per-process counter keep folder names distinct within one run and
    // between test processes running at once.
    static int counter = 0;
    path_ = std::string(temp) + "tolvane-setup-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    MakeFolder(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void CopyProgram(const std::string& from, const std::string& to)
{
    Check(CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE, "copy " + from + " to " + to);
}

void MakeFolder(const std::string& path)
{
    Check(CreateDirectoryA(path.c_str(), nullptr) != FALSE, "create folder " + path);
}

WindowsVersionFor::WindowsVersionFor(const std::string& executable, const std::string& version)
    : key_("Software\\Wine\\AppDefaults\\" + executable)
{
    SetValue(HKEY_CURRENT_USER, key_, "Version", REG_SZ, version.c_str(), static_cast<DWORD>(version.size() + 1));
}

WindowsVersionFor::~WindowsVersionFor()
{
    // SHDeleteKey removes the executable's whole AppDefaults key with its subkeys, including a
    // DllOverrides key that LibraryMissingFor wrote for the same name.
    SHDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
}

LibraryMissingFor::LibraryMissingFor(const std::string& executable, const std::string& library)
    : key_("Software\\Wine\\AppDefaults\\" + executable + "\\DllOverrides")
{
    // An empty load order: neither Wine's own library nor one on disk is loaded.
    SetValue(HKEY_CURRENT_USER, key_, library.c_str(), REG_SZ, "", 1);
}

LibraryMissingFor::~LibraryMissingFor()
{
    SHDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
}

EnvironmentVariable::EnvironmentVariable(const std::string& name, const std::string& value) : name_(name)
{
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

EnvironmentVariable::~EnvironmentVariable()
{
    // A null value deletes the variable, so a value it had before the fixture does not come back.
    SetEnvironmentVariableA(name_.c_str(), nullptr);
}

bool ServiceExists(const char* name)
{
    unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    unique_schandle service(manager ? OpenServiceA(manager.get(), name, SERVICE_QUERY_STATUS) : nullptr);
    return static_cast<bool>(service);
}

FaxServiceEntry::FaxServiceEntry()
{
    unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    Check(static_cast<bool>(manager), "OpenSCManager");
    // Demand start means the manager never starts it by itself; when a service named Fax already
    // exists, creation fails and the constructor throws.
    unique_schandle service(CreateServiceA(manager.get(), "Fax", "Fax", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                           "C:\\windows\\system32\\svchost.exe", nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    Check(static_cast<bool>(service), "CreateService Fax");
}

FaxServiceEntry::~FaxServiceEntry()
{
    unique_schandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    unique_schandle service(manager ? OpenServiceA(manager.get(), "Fax", DELETE) : nullptr);
    if (service)
        DeleteService(service.get());
}

KnownProduct::KnownProduct(const std::string& productCode, Kind kind)
{
    const std::string packed = PackedGuid(productCode);
    productKey_ = "Software\\Microsoft\\Installer\\Products\\" + packed;
    // Advertised is just this empty Products key under the current user; Installed also writes a
    // value under the machine hive, keyed by the user's SID.
    SetValue(HKEY_CURRENT_USER, productKey_, nullptr, 0, nullptr, 0);
    if (kind == Kind::Installed) {
        propertiesKey_ = "Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\" + CurrentUserSid() +
                         "\\Products\\" + packed;
        const DWORD installed = 1;
        SetValue(HKEY_LOCAL_MACHINE, propertiesKey_ + "\\InstallProperties", "WindowsInstaller", REG_DWORD,
                 &installed, sizeof(installed));
    }
}

KnownProduct::~KnownProduct()
{
    SHDeleteKeyA(HKEY_CURRENT_USER, productKey_.c_str());
    // propertiesKey_ is set only for Installed, and deleting it also removes its InstallProperties
    // subkey.
    if (!propertiesKey_.empty())
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, propertiesKey_.c_str());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<RecorderRecord> WaitForRecord(const std::string& path, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    // Only existence is polled, so the record is read as soon as the file appears.
    while (!FileExists(path)) {
        if (GetTickCount() - start > milliseconds)
            return std::nullopt;
        Sleep(20);
    }
    // The record holds four lines in order: the process id as a decimal number, the command line,
    // the current folder and the program path.
    std::istringstream lines(ReadFile(path));
    RecorderRecord record;
    std::string id;
    std::getline(lines, id);
    record.processId = std::stoul(id);
    std::getline(lines, record.commandLine);
    std::getline(lines, record.currentFolder);
    std::getline(lines, record.program);
    return record;
}

void WaitForProcessEnd(DWORD processId, DWORD milliseconds)
{
    // When the process cannot be opened, for example because it already ended, this returns at
    // once; a timeout is not reported.
    unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (process)
        WaitForSingleObject(process.get(), milliseconds);
}

}  // namespace tolvane::test
