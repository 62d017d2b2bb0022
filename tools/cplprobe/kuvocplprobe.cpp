// kuvocplprobe: prints what a person sees in the running control panel, or selects a page,
// from outside its process. Used by take-screenshots.sh and by hand.
#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"
#include "tools/cplprobe/ControlIds.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {
// Bound in milliseconds on each wait for painting after a command; a panel still painting when it
// runs out makes the command exit with 1.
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
               "  geometry [WINDOW]     the window's rectangle on the screen, as WIDTHxHEIGHT+X+Y\n"
               "  client-geometry [WINDOW]  the rectangle of the window's client area on the screen\n"
               "  x-window [WINDOW]     the X window that shows the panel under Wine (0x..., for\n"
               "                        ImageMagick's import -window), or 0 when there is none\n"
               "  choose ID TEXT        choose the entry TEXT in the list ID of the page on the right\n"
               "  press ID [WINDOW]     press the button ID of the page on the right (or of WINDOW)\n"
               "  click ID WINDOW       click the first weight cell ID of a mixer WINDOW\n"
               "  wait-for WINDOW [SECONDS]  wait until WINDOW is shown and painted (default 30)\n"
               "  move WINDOW X Y       move WINDOW to X, Y on the screen, as a person drags it\n"
               "  box [SECONDS]         wait for the panel's message box (default 30), print its text\n"
               "  box-ok                press OK in the panel's message box\n"
               "ID: a number or a name from the panel's resource header (IDC_HW_INPUTS_MIXER, IDOK).\n"
               "WINDOW: the caption of one of the panel's windows (\"Hardware Inputs Mixer\"), or\n"
               "\"weight\" for the open weight dialog; without it the main window.\n"
               "Exit code: 0 done, 1 no panel or the condition was not met in time, 2 usage.\n",
               stderr);
}

// The console of Wine's programs is a Unix pipe or terminal: texts go out as UTF-8.
void PrintLine(const std::wstring& text)
{
    // The first call only measures; with an explicit length the count excludes any terminator, and
    // an empty text gives 0, so only the newline is written.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                              nullptr);
    }
    bytes += '\n';
    // The bytes are written unchanged, so the C runtime's locale never converts the text.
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
    // The deadline is fixed once, and the condition is tested before the clock each round: with 0
    // seconds it is tested exactly once, otherwise every 50 ms until it holds or time is up.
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

// Exit 1 only when the tree cannot be read; a readable but disabled tree still exits 0, with a
// note line after the items.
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

// Each control prints as id, class and quoted text, for example 1001 Button "OK"; the quotes are
// left out when the text is empty.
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

// A page can be selected and shown but not yet painted, so success also needs WaitCplPainted to
// finish within kPaintWaitMs.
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

// The window is looked up again on every poll, so the wait still works when the panel starts
// meanwhile; the count must equal wanted exactly, and a tree already larger does not count.
bool TreeHolds(void* context)
{
    const HWND frame = FindCplWindow();
    std::vector<CplTreeItem> items;
    return frame != nullptr && ReadCplTree(frame, &items) &&
           items.size() == static_cast<TreeCount*>(context)->wanted;
}

// Looked up on every poll for the same reason as in TreeHolds.
bool WindowShown(void*)
{
    const HWND frame = FindCplWindow();
    return frame != nullptr && ::IsWindowVisible(frame);
}

// The box and box-ok commands look only for message boxes with this caption.
constexpr wchar_t kBoxCaption[] = L"Kuvo Control Panel";

DWORD PanelProcess(HWND frame)
{
    DWORD processId = 0;
    ::GetWindowThreadProcessId(frame, &processId);
    return processId;
}

// One of the panel's windows by its name on the command line; nullptr if not shown.
HWND NamedWindow(HWND frame, const std::wstring& name)
{
    // "weight" is reserved for the weight dialog, and any other name is a caption; both searches
    // are limited to the panel's process, so a window of another program with the same caption is
    // not taken.
    if (name == L"weight") {
        return FindCplWeightDialog(PanelProcess(frame));
    }
    return FindCplTopWindow(name, PanelProcess(frame));
}

struct NamedSearch {
    std::wstring name;
    HWND found;
};

// Stores the result of each poll, so after a successful wait found holds the handle that was seen.
bool NamedShown(void* context)
{
    auto* search = static_cast<NamedSearch*>(context);
    const HWND frame = FindCplWindow();
    search->found = frame != nullptr ? NamedWindow(frame, search->name) : nullptr;
    return search->found != nullptr;
}

bool BoxShown(void* context)
{
    *static_cast<HWND*>(context) = FindCplMessageBox(kBoxCaption);
    return *static_cast<HWND*>(context) != nullptr;
}

int WaitForWindow(const std::wstring& name, DWORD seconds)
{
    NamedSearch search{name, nullptr};
    if (!WaitFor(seconds, NamedShown, &search)) {
        std::fprintf(stderr, "kuvocplprobe: no window \"%ls\" appeared\n", name.c_str());
        return 1;
    }
    // The window must also finish painting; if it does not, the exit is 1 with no message.
    return WaitCplPainted(search.found, kPaintWaitMs) ? 0 : 1;
}

int WaitForBox(DWORD seconds)
{
    HWND box = nullptr;
    if (!WaitFor(seconds, BoxShown, &box)) {
        std::fputs("kuvocplprobe: no message box appeared\n", stderr);
        return 1;
    }
    // If the box is gone by now, its text is empty and an empty line is printed, still with exit
    // 0.
    PrintLine(ReadMessageBoxText(box));
    return 0;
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
    // The waiting commands are handled before RequireWindow because the panel need not exist when
    // they start.
    if (command == L"wait-window" && argc <= 3) {
        long seconds = 30;
        if (argc == 3 && (!ParseNumber(argv[2], &seconds) || seconds < 0)) {
            Usage();
            return 2;
        }
        // Negative seconds were refused above, so the cast to DWORD cannot wrap.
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
        // N is compared exactly against the number of tree items on every poll.
        TreeCount count{static_cast<size_t>(number)};
        if (!WaitFor(static_cast<DWORD>(seconds), TreeHolds, &count)) {
            std::fprintf(stderr, "kuvocplprobe: the page tree did not come to %ld entries\n", number);
            return 1;
        }
        return WaitCplPainted(FindCplWindow(), kPaintWaitMs) ? 0 : 1;
    }

    if ((command == L"wait-for" && (argc == 3 || argc == 4)) || (command == L"box" && argc <= 3)) {
        // SECONDS is the second argument of box but the third of wait-for, after WINDOW: "box 10"
        // reads argv[2], while "wait-for weight" has argc 3 and keeps the default 30.
        const int secondsAt = command == L"box" ? 2 : 3;
        long seconds = 30;
        if (argc > secondsAt && (!ParseNumber(argv[secondsAt], &seconds) || seconds < 0)) {
            Usage();
            return 2;
        }
        return command == L"box" ? WaitForBox(static_cast<DWORD>(seconds))
                                 : WaitForWindow(argv[2], static_cast<DWORD>(seconds));
    }

    // Argument counts are checked, and ParseControlId fills number for text, choose, press and
    // click, before the panel is looked for, so a malformed command exits 2 even with no panel
    // running; the numbers of move and select are parsed later.
    const bool known = (argc == 2 && (command == L"tree" || command == L"status" || command == L"page" ||
                                      command == L"box-ok")) ||
                       ((command == L"geometry" || command == L"client-geometry" || command == L"x-window") &&
                        argc <= 3) ||
                       (command == L"text" && argc == 3 && ParseControlId(argv[2], &number)) ||
                       (command == L"choose" && argc == 4 && ParseControlId(argv[2], &number)) ||
                       (command == L"press" && (argc == 3 || argc == 4) && ParseControlId(argv[2], &number)) ||
                       (command == L"click" && argc == 4 && ParseControlId(argv[2], &number)) ||
                       (command == L"move" && argc == 5) ||
                       (command == L"select" && (argc == 3 || argc == 4));
    if (!known) {
        Usage();
        return 2;
    }
    // Every remaining command needs the main window; without one the exit is 1.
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
    if (command == L"box-ok") {
        // Only a box of the panel's process is answered; the press is posted, so exit 0 means the
        // message was queued, not that the box has closed.
        const HWND box = FindCplMessageBox(kBoxCaption, PanelProcess(frame));
        return box != nullptr && AnswerMessageBox(box) ? 0 : 1;
    }
    if (command == L"choose") {
        // The list is searched in the page on the right; after the posted CBN_SELCHANGE, the whole
        // frame must finish painting for exit 0.
        if (!ChooseComboText(FindCplCurrentPage(frame), static_cast<int>(number), argv[3])) {
            std::fprintf(stderr, "kuvocplprobe: no entry \"%ls\" in list %ld\n", argv[3], number);
            return 1;
        }
        return WaitCplPainted(frame, kPaintWaitMs) ? 0 : 1;
    }
    if (command == L"press" || command == L"click") {
        // With a fourth argument the control is looked for in that named window, otherwise in the
        // current page.
        const HWND window = argc == 4 ? NamedWindow(frame, argv[3]) : FindCplCurrentPage(frame);
        const bool done = window != nullptr && (command == L"press" ? PressControlButton(window, static_cast<int>(number))
                                                                      : ClickControlStatic(window, static_cast<int>(number)));
        if (!done) {
            std::fprintf(stderr, "kuvocplprobe: control %ld cannot be %s\n", number,
                         command == L"press" ? "pressed" : "clicked");
        }
        return done ? 0 : 1;
    }
    if (command == L"move") {
        long x = 0;
        long y = 0;
        // The window is looked up before X and Y are parsed, so bad coordinates exit 2 whether or
        // not the window exists.
        const HWND window = NamedWindow(frame, argv[2]);
        if (!ParseNumber(argv[3], &x) || !ParseNumber(argv[4], &y)) {
            Usage();
            return 2;
        }
        // After the move, the moved window itself, not the frame, must finish painting.
        return window != nullptr && MoveCplWindow(window, static_cast<int>(x), static_cast<int>(y)) &&
                       WaitCplPainted(window, kPaintWaitMs)
                   ? 0
                   : 1;
    }
    if (command == L"geometry" || command == L"client-geometry" || command == L"x-window") {
        // Frame is not null here, so a null window can only come from a named lookup, and argv[2]
        // exists for the message.
        const HWND window = argc == 3 ? NamedWindow(frame, argv[2]) : frame;
        if (window == nullptr) {
            std::fprintf(stderr, "kuvocplprobe: no window \"%ls\"\n", argv[2]);
            return 1;
        }
        if (command == L"geometry" || command == L"client-geometry") {
            const std::wstring geometry = command == L"geometry" ? WindowGeometry(window) : ClientGeometry(window);
            PrintLine(geometry);
            return geometry.empty() ? 1 : 0;
        }
        const unsigned long long x = WineXWindow(window);
        // Printed in hex for ImageMagick's import -window; 0 means there is no X window and exits
        // 1.
        std::printf("0x%llx\n", x);
        return x != 0 ? 0 : 1;
    }
    // Only select reaches this point, since known admits no other command; its optional N is
    // parsed by the same rules and must not be negative.
    long occurrence = 0;
    if (argc == 4 && (!ParseNumber(argv[3], &occurrence) || occurrence < 0)) {
        Usage();
        return 2;
    }
    return Select(frame, argv[2], static_cast<int>(occurrence));
}
