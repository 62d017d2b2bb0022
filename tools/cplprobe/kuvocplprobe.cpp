// kuvocplprobe: prints what a person sees in the running control panel, or selects a page,
// from outside its process. Used by ./kuvo screenshots and by hand.
#include "tools/cplprobe/CplProbe.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {
constexpr DWORD kPaintWaitMs = 5000;

void Usage()
{
    std::fputs("usage: kuvocplprobe COMMAND\n"
               "  tree                  the page tree, indented by level, * before the selected page\n"
               "  status                the status bar's panes, separated by \" | \"\n"
               "  select TEXT [N]       select the N-th (from 0) tree entry with this text and wait\n"
               "                        until the panel has painted the page\n"
               "  page                  the visible controls of the page on the right: id, class, text\n"
               "  text ID               the text of the panel's control with this id\n"
               "  wait-window [SECONDS] wait until the panel's window is there and shown (default 30)\n"
               "  wait-tree N [SECONDS] wait until the page tree holds N entries (default 30 s)\n"
               "  geometry              the window's rectangle on the screen, as WIDTHxHEIGHT+X+Y\n"
               "  x-window              the X window that shows the panel under Wine (0x..., for\n"
               "                        ImageMagick's import -window), or 0 when there is none\n"
               "Exit code: 0 done, 1 no panel or the condition was not met in time, 2 usage.\n",
               stderr);
}

// The console of Wine's programs is a Unix pipe or terminal: texts go out as UTF-8.
void PrintLine(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    }
    bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool ParseNumber(const wchar_t* text, long* value)
{
    wchar_t* end = nullptr;
    *value = std::wcstol(text, &end, 0);
    return end != text && *end == L'\0';
}

bool WaitFor(DWORD seconds, bool (*condition)(void*), void* context)
{
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    while (!condition(context)) {
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(50);
    }
    return true;
}

HWND RequireWindow()
{
    const HWND frame = FindCplWindow();
    if (frame == nullptr) {
        std::fputs("kuvocplprobe: no control panel window\n", stderr);
    }
    return frame;
}

int PrintTree(HWND frame)
{
    std::vector<CplTreeItem> items;
    if (!ReadCplTree(frame, &items)) {
        std::fputs("kuvocplprobe: the page tree cannot be read\n", stderr);
        return 1;
    }
    for (const std::wstring& line : FormatCplTree(items)) {
        PrintLine(line);
    }
    if (!IsCplTreeEnabled(frame)) {
        PrintLine(items.empty() ? L"(the tree is empty and disabled)" : L"(the tree is disabled)");
    }
    return 0;
}

int PrintStatus(HWND frame)
{
    std::vector<std::wstring> panes;
    if (!ReadCplStatusBar(frame, &panes)) {
        std::fputs("kuvocplprobe: the status bar cannot be read\n", stderr);
        return 1;
    }
    PrintLine(FormatCplStatusBar(panes));
    return 0;
}

int PrintPage(HWND frame)
{
    std::vector<CplControlText> controls;
    if (!ReadPageControls(FindCplCurrentPage(frame), &controls)) {
        std::fputs("kuvocplprobe: no page is shown\n", stderr);
        return 1;
    }
    for (const CplControlText& control : controls) {
        PrintLine(std::to_wstring(control.id) + L" " + control.className +
                  (control.text.empty() ? L"" : L" \"" + control.text + L"\""));
    }
    return 0;
}

int Select(HWND frame, const std::wstring& text, int occurrence)
{
    if (!SelectCplTreeItem(frame, text, occurrence)) {
        std::fprintf(stderr, "kuvocplprobe: no tree entry \"%ls\" (%d)\n", text.c_str(), occurrence);
        return 1;
    }
    if (!WaitCplPainted(frame, kPaintWaitMs)) {
        std::fputs("kuvocplprobe: the panel did not finish painting\n", stderr);
        return 1;
    }
    return 0;
}

struct TreeCount {
    size_t wanted;
};

bool TreeHolds(void* context)
{
    const HWND frame = FindCplWindow();
    std::vector<CplTreeItem> items;
    return frame != nullptr && ReadCplTree(frame, &items) &&
           items.size() == static_cast<TreeCount*>(context)->wanted;
}

bool WindowShown(void*)
{
    const HWND frame = FindCplWindow();
    return frame != nullptr && ::IsWindowVisible(frame);
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    const std::wstring command = argv[1];
    long number = 0;
    if (command == L"wait-window" && argc <= 3) {
        long seconds = 30;
        if (argc == 3 && (!ParseNumber(argv[2], &seconds) || seconds < 0)) {
            Usage();
            return 2;
        }
        if (!WaitFor(static_cast<DWORD>(seconds), WindowShown, nullptr)) {
            std::fputs("kuvocplprobe: no control panel window appeared\n", stderr);
            return 1;
        }
        return WaitCplPainted(FindCplWindow(), kPaintWaitMs) ? 0 : 1;
    }
    if (command == L"wait-tree" && (argc == 3 || argc == 4)) {
        long seconds = 30;
        if (!ParseNumber(argv[2], &number) || number < 0 ||
            (argc == 4 && (!ParseNumber(argv[3], &seconds) || seconds < 0))) {
            Usage();
            return 2;
        }
        TreeCount count{static_cast<size_t>(number)};
        if (!WaitFor(static_cast<DWORD>(seconds), TreeHolds, &count)) {
            std::fprintf(stderr, "kuvocplprobe: the page tree did not come to %ld entries\n", number);
            return 1;
        }
        return WaitCplPainted(FindCplWindow(), kPaintWaitMs) ? 0 : 1;
    }

    const bool known = (argc == 2 && (command == L"tree" || command == L"status" || command == L"page" ||
                                      command == L"geometry" || command == L"x-window")) ||
                       (command == L"text" && argc == 3 && ParseNumber(argv[2], &number)) ||
                       (command == L"select" && (argc == 3 || argc == 4));
    if (!known) {
        Usage();
        return 2;
    }
    const HWND frame = RequireWindow();
    if (frame == nullptr) {
        return 1;
    }
    if (command == L"tree") {
        return PrintTree(frame);
    }
    if (command == L"status") {
        return PrintStatus(frame);
    }
    if (command == L"page") {
        return PrintPage(frame);
    }
    if (command == L"text") {
        PrintLine(ReadControlText(frame, static_cast<int>(number)));
        return 0;
    }
    if (command == L"geometry") {
        RECT rect{};
        if (!::GetWindowRect(frame, &rect)) {
            return 1;
        }
        std::printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
        return 0;
    }
    if (command == L"x-window") {
        // Wine's X11 driver keeps the X window of a top-level window in this property.
        const auto window = reinterpret_cast<uintptr_t>(::GetPropW(frame, L"__wine_x11_whole_window"));
        std::printf("0x%llx\n", static_cast<unsigned long long>(window));
        return window != 0 ? 0 : 1;
    }
    long occurrence = 0;
    if (argc == 4 && (!ParseNumber(argv[3], &occurrence) || occurrence < 0)) {
        Usage();
        return 2;
    }
    return Select(frame, argv[2], static_cast<int>(occurrence));
}
