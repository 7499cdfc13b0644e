// xrl-pathedit.exe: adds the program folder to the system PATH or takes it
// out, for the installer and the uninstaller. NSIS reads registry strings of
// at most 1,024 characters, and a longer PATH comes back empty; this program
// reads the value whole, however long, and changes only the one entry.
//
//   xrl-pathedit add DIR       appends DIR unless an entry names it already
//   xrl-pathedit remove DIR    takes out every entry that names DIR
//   [--key SUBKEY]             another key under HKLM (the tests' own)
//
// The value keeps its type (REG_EXPAND_SZ as Windows makes it); what was
// written is read back and compared, and WM_SETTINGCHANGE "Environment" is
// broadcast so that programs started afterwards see it.
// Exit code 0: changed; 2: nothing to change; 1: refused or failed, the
// reason on the standard error (nothing was written).
#include "pathedit/pathlist.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kValueName[] = L"Path";

void writeUtf8(FILE* stream, const std::wstring& text)
{
    const std::wstring line = text + L"\r\n";
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), &bytes[0], size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

std::wstring systemText(LONG code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        text = L"error " + std::to_wstring(code);
    return text;
}

int refuse(const std::wstring& why)
{
    writeUtf8(stderr, L"xrl-pathedit: the system PATH was not changed: " + why);
    return 1;
}

struct Value
{
    bool exists = false;
    DWORD type = REG_EXPAND_SZ;
    std::wstring text;
};

// The whole value, however long; false (with the reason) when it cannot be read.
bool readValue(HKEY key, Value& value, std::wstring& reason)
{
    std::wstring buffer(256, L'\0');
    for (;;) {
        DWORD type = 0;
        DWORD bytes = DWORD(buffer.size() * sizeof(wchar_t));
        const LONG result =
            ::RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &bytes);
        if (result == ERROR_FILE_NOT_FOUND) {
            value = Value();
            return true;
        }
        if (result == ERROR_MORE_DATA) {
            buffer.assign(bytes / sizeof(wchar_t) + 2, L'\0');
            continue;
        }
        if (result != ERROR_SUCCESS) {
            reason = L"it could not be read: " + systemText(result);
            return false;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            reason = L"it is not a string (registry type " + std::to_wstring(type) + L")";
            return false;
        }
        std::wstring text = buffer.substr(0, bytes / sizeof(wchar_t));
        // A string value need not end with its NUL; one or more may follow.
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        if (text.find(L'\0') != std::wstring::npos) {
            reason = L"it holds a NUL character inside";
            return false;
        }
        value.exists = true;
        value.type = type;
        value.text = text;
        return true;
    }
}

int usage()
{
    writeUtf8(stderr, L"usage: xrl-pathedit add|remove DIR [--key SUBKEY]");
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 5)
        return usage();
    const std::wstring action = argv[1];
    const std::wstring folder = argv[2];
    std::wstring subkey = kEnvironmentKey;
    if (argc == 5) {
        if (std::wstring(argv[3]) != L"--key")
            return usage();
        subkey = argv[4];
    }
    if (action != L"add" && action != L"remove")
        return usage();
    const std::wstring problem = pathedit::folderProblem(folder);
    if (!problem.empty())
        return refuse(problem + L" (" + folder + L")");

    HKEY key = nullptr;
    const LONG opened =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (opened != ERROR_SUCCESS)
        return refuse(L"its key HKLM\\" + subkey + L" could not be opened for writing: " +
                      systemText(opened));

    Value before;
    std::wstring reason;
    if (!readValue(key, before, reason)) {
        ::RegCloseKey(key);
        return refuse(reason);
    }
    const std::wstring after = action == L"add" ? pathedit::withFolder(before.text, folder)
                                                : pathedit::withoutFolder(before.text, folder);
    if (before.exists && after == before.text) {
        ::RegCloseKey(key);
        writeUtf8(stdout, action == L"add" ? L"The system PATH already holds " + folder
                                           : L"The system PATH does not hold " + folder);
        return 2;
    }
    if (!before.exists && after.empty()) {
        ::RegCloseKey(key);
        writeUtf8(stdout, L"The system PATH does not hold " + folder);
        return 2;
    }
    if (after.size() > pathedit::kMaxPathValue) {
        ::RegCloseKey(key);
        return refuse(L"it would be " + std::to_wstring(after.size()) + L" characters long, more than the " +
                      std::to_wstring(pathedit::kMaxPathValue) + L" Windows allows");
    }

    const LONG written =
        ::RegSetValueExW(key, kValueName, 0, before.type, reinterpret_cast<const BYTE*>(after.c_str()),
                         DWORD((after.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return refuse(L"it could not be written: " + systemText(written));
    }
    Value check;
    const bool readBack = readValue(key, check, reason);
    ::RegCloseKey(key);
    if (!readBack || check.text != after) {
        writeUtf8(stderr, L"xrl-pathedit: the system PATH reads back other than it was written" +
                              (readBack ? std::wstring() : L": " + reason));
        return 1;
    }

    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, LPARAM(L"Environment"), SMTO_ABORTIFHUNG, 5000,
                          &ignored);
    writeUtf8(stdout, (action == L"add" ? L"Added to the system PATH: " : L"Taken out of the system PATH: ") +
                          folder);
    return 0;
}
