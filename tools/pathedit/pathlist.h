#pragma once
// The editing of a PATH value as the installer needs it: exactly one folder's
// entry added at the end or taken out, nothing else touched. Entries are
// compared without regard to case (ASCII and Latin letters, as Windows
// compares folder names for the usual cases) and a trailing backslash or
// slash. Adding appends ";DIR" to a value that is not empty, so that taking
// the entry out again gives back the value exactly as it was, also one that
// ended with a ';' or held empty entries.
//
// Plain C++ on std::wstring: the Windows program (pathedit.cpp) uses it on
// what the registry holds, the Linux tests on tables of cases.
#include <cwctype>
#include <string>
#include <vector>

namespace pathedit {

// The most characters Windows gives an environment variable.
constexpr std::size_t kMaxPathValue = 32767;

inline std::vector<std::wstring> splitPathList(const std::wstring& value)
{
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = value.find(L';', start);
        if (semicolon == std::wstring::npos) {
            entries.push_back(value.substr(start));
            return entries;
        }
        entries.push_back(value.substr(start, semicolon - start));
        start = semicolon + 1;
    }
}

inline std::wstring joinPathList(const std::vector<std::wstring>& entries)
{
    std::wstring value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            value += L';';
        value += entries[i];
    }
    return value;
}

// An entry as it is compared: no surrounding blanks or quotes, no trailing
// separators (but "C:\" stays a root), lower case.
inline std::wstring comparable(const std::wstring& entry)
{
    std::size_t begin = 0;
    std::size_t end = entry.size();
    while (begin < end && (entry[begin] == L' ' || entry[begin] == L'\t' || entry[begin] == L'"'))
        ++begin;
    while (end > begin && (entry[end - 1] == L' ' || entry[end - 1] == L'\t' || entry[end - 1] == L'"'))
        --end;
    while (end > begin + 1 && (entry[end - 1] == L'\\' || entry[end - 1] == L'/') && entry[end - 2] != L':')
        --end;
    std::wstring out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        out += entry[i] == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(entry[i])));
    return out;
}

inline bool sameFolder(const std::wstring& entry, const std::wstring& folder)
{
    const std::wstring a = comparable(entry);
    return !a.empty() && a == comparable(folder);
}

// Why a folder cannot be an entry of a PATH, or empty when it can.
inline std::wstring folderProblem(const std::wstring& folder)
{
    if (comparable(folder).empty())
        return L"no folder was given";
    if (folder.find(L';') != std::wstring::npos)
        return L"the folder's name holds a ';', which separates the entries of a PATH";
    if (folder.find(L'"') != std::wstring::npos)
        return L"the folder's name holds a '\"'";
    if (folder.find(L'%') != std::wstring::npos)
        return L"the folder's name holds a '%', which a PATH would read as a variable";
    return std::wstring();
}

inline bool containsFolder(const std::wstring& value, const std::wstring& folder)
{
    for (const std::wstring& entry : splitPathList(value)) {
        if (sameFolder(entry, folder))
            return true;
    }
    return false;
}

// The value with the folder appended, or the value itself when it already
// holds the folder.
inline std::wstring withFolder(const std::wstring& value, const std::wstring& folder)
{
    if (containsFolder(value, folder))
        return value;
    return value.empty() ? folder : value + L';' + folder;
}

// The value without any entry of the folder (each with one separator).
inline std::wstring withoutFolder(const std::wstring& value, const std::wstring& folder)
{
    std::vector<std::wstring> kept;
    for (const std::wstring& entry : splitPathList(value)) {
        if (!sameFolder(entry, folder))
            kept.push_back(entry);
    }
    return joinPathList(kept);
}

} // namespace pathedit
