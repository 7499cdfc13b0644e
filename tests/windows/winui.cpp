// winui.exe: drives another program's windows from a Windows test, as a
// person would with the mouse: waits for a window, reads its texts, presses
// its buttons, ticks its boxes, closes it. Plain Win32 and linked statically,
// so that it runs in any Wine prefix without Qt or the compiler's DLLs.
//
//   winui wait TITLE [SECONDS]             a top-level window (shown or hidden) exists
//   winui gone TITLE [SECONDS]             no such window is left
//   winui texts TITLE                      its title and every child's text, one a line
//   winui wait-text TITLE TEXT [SECONDS]   a child's text contains TEXT
//   winui click TITLE BUTTON [SECONDS]     presses the enabled button labelled BUTTON
//   winui tick TITLE BOX on|off            sets a check box
//   winui close TITLE                      posts WM_CLOSE to it
//   winui cut TITLE                        exit code 0 when a visible list or tree
//                                          shows a horizontal scroll bar (a name
//                                          wider than the control), else 1
//   winui hold FILE                        opens FILE with sharing denied, as
//                                          a program that holds it, until its
//                                          window "winui holds FILE" is closed
//
// TITLE "=Name" is the whole title, "Name" a part of it. Labels are compared
// without their '&'. Exit code 0 when done, 1 when the window or the control
// never came, 2 on a usage error. Nothing here sleeps blindly: each wait
// looks again every 50 ms until what it waits for is there or time is up.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Match
{
    std::wstring title;
    bool exact = false;
    std::vector<HWND> found;
};

std::wstring windowText(HWND window)
{
    // WM_GETTEXT reaches a control of another process (GetWindowText does not).
    wchar_t buffer[4096] = {};
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], LPARAM(buffer),
                               SMTO_ABORTIFHUNG, 5000, &length))
        return std::wstring();
    return std::wstring(buffer);
}

std::wstring withoutAmpersands(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c != L'&')
            out += c;
    }
    return out;
}

BOOL CALLBACK matchTopLevel(HWND window, LPARAM data)
{
    auto* match = reinterpret_cast<Match*>(data);
    const std::wstring title = windowText(window);
    if (match->exact ? title == match->title
                     : (!title.empty() && title.find(match->title) != std::wstring::npos))
        match->found.push_back(window);
    return TRUE;
}

// Every top-level window with the title: a program's message box has its
// main window's title.
std::vector<HWND> findTopLevels(const std::wstring& pattern)
{
    Match match;
    match.exact = !pattern.empty() && pattern[0] == L'=';
    match.title = match.exact ? pattern.substr(1) : pattern;
    ::EnumWindows(matchTopLevel, LPARAM(&match));
    return match.found;
}

HWND findTopLevel(const std::wstring& pattern)
{
    const std::vector<HWND> all = findTopLevels(pattern);
    return all.empty() ? nullptr : all.front();
}

BOOL CALLBACK collectChild(HWND window, LPARAM data)
{
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

std::vector<HWND> children(HWND parent)
{
    std::vector<HWND> list;
    ::EnumChildWindows(parent, collectChild, LPARAM(&list));
    return list;
}

std::wstring className(HWND window)
{
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

bool isButton(HWND window)
{
    return _wcsicmp(className(window).c_str(), L"Button") == 0;
}

// Waits for `ready` to give a window; null at the deadline.
template <typename F>
HWND waitFor(double seconds, F ready)
{
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(seconds * 1000);
    for (;;) {
        if (HWND window = ready())
            return window;
        if (::GetTickCount64() >= deadline)
            return nullptr;
        ::Sleep(50);
    }
}

HWND findButton(HWND parent, const std::wstring& label, bool enabledOnly)
{
    for (HWND child : children(parent)) {
        if (!isButton(child) || !::IsWindowVisible(child) || (enabledOnly && !::IsWindowEnabled(child)))
            continue;
        if (withoutAmpersands(windowText(child)) == withoutAmpersands(label))
            return child;
    }
    return nullptr;
}

void print(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
}

// Holds a file open without sharing (no other program may open, delete or
// replace it) behind a hidden window, until that window gets WM_CLOSE.
int hold(const std::wstring& path)
{
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the file: error %lu\n", ::GetLastError());
        return 1;
    }
    const HWND window = ::CreateWindowExW(0, L"STATIC", (L"winui holds " + path).c_str(), WS_POPUP, 0, 0, 1,
                                          1, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        ::CloseHandle(file);
        return 1;
    }
    MSG message;
    while (::IsWindow(window) && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == window && message.message == WM_CLOSE)
            break;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::CloseHandle(file);
    ::DestroyWindow(window);
    return 0;
}

int usage()
{
    std::fputs("usage: winui wait|gone|texts|wait-text|click|tick|close|cut|hold TITLE [...]\n", stderr);
    return 2;
}

double secondsArgument(const std::vector<std::wstring>& args, size_t at, double fallback)
{
    return args.size() > at ? std::wcstod(args[at].c_str(), nullptr) : fallback;
}

int run(const std::vector<std::wstring>& args)
{
    if (args.size() < 2)
        return usage();
    const std::wstring& command = args[0];
    const std::wstring& title = args[1];
    auto window = [&] { return findTopLevel(title); };

    if (command == L"hold")
        return hold(title);
    if (command == L"cut") {
        for (HWND found : findTopLevels(title)) {
            for (HWND child : children(found)) {
                const std::wstring kind = className(child);
                if (::IsWindowVisible(child) &&
                    (kind == L"SysTreeView32" || kind == L"SysListView32" ||
                     _wcsicmp(kind.c_str(), L"ListBox") == 0) &&
                    (::GetWindowLongW(child, GWL_STYLE) & WS_HSCROLL)) {
                    print(L"cut: " + kind);
                    return 0;
                }
            }
        }
        return 1;
    }
    if (command == L"wait")
        return waitFor(secondsArgument(args, 2, 60), window) ? 0 : 1;
    if (command == L"gone") {
        const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(secondsArgument(args, 2, 60) * 1000);
        while (findTopLevel(title)) {
            if (::GetTickCount64() >= deadline)
                return 1;
            ::Sleep(50);
        }
        return 0;
    }
    if (command == L"close") {
        const HWND found = window();
        return found && ::PostMessageW(found, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == L"texts") {
        const std::vector<HWND> all = findTopLevels(title);
        if (all.empty())
            return 1;
        for (HWND found : all) {
            print(windowText(found));
            for (HWND child : children(found)) {
                if (!::IsWindowVisible(child))
                    continue;
                const std::wstring text = windowText(child);
                if (!text.empty())
                    print(className(child) + L": " + text);
            }
        }
        return 0;
    }
    if (args.size() < 3)
        return usage();
    const std::wstring& what = args[2];
    if (command == L"wait-text") {
        return waitFor(secondsArgument(args, 3, 60),
                       [&]() -> HWND {
                           for (HWND found : findTopLevels(title)) {
                               for (HWND child : children(found)) {
                                   if (::IsWindowVisible(child) &&
                                       windowText(child).find(what) != std::wstring::npos)
                                       return child;
                               }
                           }
                           return nullptr;
                       })
                   ? 0
                   : 1;
    }
    if (command == L"click") {
        const HWND button = waitFor(secondsArgument(args, 3, 60), [&]() -> HWND {
            for (HWND found : findTopLevels(title)) {
                if (const HWND b = findButton(found, what, true))
                    return b;
            }
            return nullptr;
        });
        if (!button)
            return 1;
        // What a click makes the button send its parent; works whether or
        // not the window is in front.
        const HWND parent = ::GetParent(button);
        const int id = ::GetDlgCtrlID(button);
        return ::PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button)) ? 0 : 1;
    }
    if (command == L"tick") {
        if (args.size() < 4)
            return usage();
        const HWND found = window();
        const HWND box = found ? findButton(found, what, false) : nullptr;
        if (!box)
            return 1;
        ::SendMessageW(box, BM_SETCHECK, args[3] == L"on" ? BST_CHECKED : BST_UNCHECKED, 0);
        return 0;
    }
    return usage();
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return 2;
    std::vector<std::wstring> args(argv + 1, argv + count);
    ::LocalFree(argv);
    const int result = run(args);
    std::fflush(stdout);
    return result;
}
