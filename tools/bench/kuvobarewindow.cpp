// kuvobarewindow: the floor of the panel's start (B7). A bare Win32 program of the same
// build as kuvocpl that creates a top-level window with a tree view and a status bar,
// fills them as the panel does for 8 devices with the effect plug-in (23 entries, the
// streaming state and the rate) and paints them; the bench starts it like the panel and
// closes it with WM_CLOSE.
#include <windows.h>
#include <commctrl.h>

namespace {
constexpr wchar_t kClassName[] = L"KuvoBareWindow";
constexpr int kDevices = 8;
// Both handles are set in WM_CREATE and then read by Layout and the WM_SIZE handler. They stay
// null until then.
HWND g_tree = nullptr;
HWND g_status = nullptr;

HTREEITEM AddItem(HTREEITEM parent, const wchar_t* text)
{
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = const_cast<wchar_t*>(text);
    // Returns the new item's handle. The caller keeps the Devices item's handle so that children
    // can be added under it.
    return reinterpret_cast<HTREEITEM>(::SendMessageW(g_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void Layout(HWND window)
{
    ::SendMessageW(g_status, WM_SIZE, 0, 0);
    RECT client;
    RECT bar;
    ::GetClientRect(window, &client);
    ::GetWindowRect(g_status, &bar);
    ::MoveWindow(g_tree, 0, 0, 200, client.bottom - (bar.bottom - bar.top), TRUE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const HINSTANCE instance = reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance;
        g_tree = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                                   WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                       TVS_SHOWSELALWAYS,
                                   0, 0, 200, 300, window, nullptr, instance, nullptr);
        g_status = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"Ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                                     0, window, nullptr, instance, nullptr);
        if (g_tree == nullptr || g_status == nullptr) {
            // Returning -1 from WM_CREATE makes CreateWindowExW return null, and wWinMain then
            // exits with 1.
            return -1;
        }
        // These are the right edges of the three panes; -1 stretches the last pane to the window's
        // right edge.
        const int panes[] = {300, 520, -1};
        ::SendMessageW(g_status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(panes));
        ::SendMessageW(g_status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L"Streaming state: Running"));
        ::SendMessageW(g_status, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(L"Current sampling rate: 48.000 kHz"));
        AddItem(TVI_ROOT, L"Sample Rate");
        AddItem(TVI_ROOT, L"Buffer Settings");
        const HTREEITEM devices = AddItem(TVI_ROOT, L"Devices");
        for (int i = 0; i < kDevices; ++i) {
            wchar_t plugin[16] = L"Plugin0";
            // This overwrites the last character with a single digit, which gives Plugin0 to
            // Plugin7 for the 8 devices.
            plugin[6] = static_cast<wchar_t>(L'0' + i);
            AddItem(devices, L"Kuvo");
            AddItem(devices, plugin);
        }
        ::SendMessageW(g_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(devices));
        // Three roots before Devices, 16 device entries and these four roots make 23 entries.
        AddItem(TVI_ROOT, L"ASIO IN Channels");
        AddItem(TVI_ROOT, L"ASIO OUT Channels");
        AddItem(TVI_ROOT, L"Status Info");
        AddItem(TVI_ROOT, L"Driver Info");
        Layout(window);
        return 0;
    }
    case WM_SIZE:
        // Layout is skipped until WM_CREATE has created the children.
        if (g_tree != nullptr) {
            Layout(window);
        }
        return 0;
    // A WM_CLOSE from the bench goes to DefWindowProcW, which destroys the window. The quit
    // message posted here then ends the message loop.
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES};
    (void)::InitCommonControlsEx(&controls); // registered through the manifest anyway
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = WindowProc;
    info.hInstance = instance;
    info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    info.lpszClassName = kClassName;
    if (::RegisterClassExW(&info) == 0) {
        return 1;
    }
    const HWND window = ::CreateWindowExW(WS_EX_APPWINDOW, kClassName, L"Kuvo bare window", WS_OVERLAPPEDWINDOW,
                                          237, 174, 550, 420, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on failure, and either one ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
