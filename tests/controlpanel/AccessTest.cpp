// The panel without a mouse and with a screen reader: key messages go to the real windows
// through the panel's own message filter, as its message loop passes them; names and
// values are read as a screen reader reads them (AccessibleObjectFromWindow).
#include "CplTestSupport.h"
#include "common/ServerLoop.h"
#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/MainFrame.h"
#include "controlpanel/mixer/FormWeightCtrl.h"
#include "controlpanel/mixer/MixerLevels.h"
#include "driverlib/OxluneNamedServer.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <gtest/gtest.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

// What a person can put the focus on in a page: every visible, enabled button (not a group
// box; of a radio group the one Tab stops at), list, tree, combo box and trackbar.
std::set<HWND> FocusableControls(HWND page)
{
    std::set<HWND> controls;
    for (HWND child = ::GetWindow(page, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child) || !::IsWindowEnabled(child)) {
            continue;
        }
        const std::wstring cls = ClassOf(child);
        const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
        const DWORD type = style & BS_TYPEMASK;
        if (cls == L"Button") {
            if (type == BS_GROUPBOX || ((type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) && !(style & WS_TABSTOP))) {
                continue;
            }
            controls.insert(child);
        } else if (cls == L"ComboBox" || cls == WC_LISTVIEWW || cls == WC_TREEVIEWW || cls == TRACKBAR_CLASSW) {
            controls.insert(child);
        }
    }
    return controls;
}

// A screen reader's view of one window: its client object's name and value.
struct Spoken {
    bool answered = false;
    std::wstring name;
    std::wstring value;
};

Spoken Speak(HWND window)
{
    Spoken spoken;
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return spoken;
    }
    spoken.answered = true;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (object->get_accName(self, &text) == S_OK && text != nullptr) {
        spoken.name = text;
    }
    ::SysFreeString(text);
    text = nullptr;
    if (object->get_accValue(self, &text) == S_OK && text != nullptr) {
        spoken.value = text;
    }
    ::SysFreeString(text);
    object->Release();
    return spoken;
}

// Watches for the weight dialog from inside its modal loop and presses Escape in it.
class WeightDialogWatch {
public:
    static void Start()
    {
        s_dialog = nullptr;
        s_focusInDialog = false;
        s_timer = ::SetTimer(nullptr, 0, 20, &WeightDialogWatch::OnTimer);
    }
    static void Stop()
    {
        if (s_timer != 0) {
            ::KillTimer(nullptr, s_timer);
            s_timer = 0;
        }
    }
    static inline HWND s_dialog = nullptr;
    static inline bool s_focusInDialog = false;

private:
    static BOOL CALLBACK Find(HWND window, LPARAM found)
    {
        if (::IsWindowVisible(window) && ::GetDlgItem(window, IDC_WEIGHT_SLIDER) != nullptr) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD)
    {
        HWND dialog = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&dialog));
        if (dialog == nullptr) {
            return;
        }
        Stop();
        s_dialog = dialog;
        HWND focus = ::GetFocus();
        s_focusInDialog = focus != nullptr && ::IsChild(dialog, focus);
        ::PostMessageW(s_focusInDialog ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 1);
    }
    static inline UINT_PTR s_timer = 0;
};

class PanelAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com = ::CoInitialize(nullptr);
        DeleteCplSettings();
        name = SimUniqueName(L"access");
        context.deviceName = name;
        context.noTray = !WithTray();
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
        Command("rates 44100 48000 96000");
        // Two analog pairs: every cell and strip of the window fits a short walk.
        Command("plug KV000001 analog=4 spdif=0");
        server = std::make_unique<OxluneNamedServer>(name);
        loop = std::make_unique<ServerLoop>(*server);
        loop->Start();
        ASSERT_TRUE(PollUntil([&] { return sim.Command("state").find("server=1") != std::string::npos; }));
        frame = std::make_unique<MainFrame>(context);
        ASSERT_NE(nullptr, frame->CreateMainWindow(DefaultWindowRect()));
        frame->ShowWindow(SW_SHOW);
        // Without a window manager the display may still be busy with the windows of the
        // program that ran before: ask again until the panel is the active window.
        for (int i = 0; i < 100 && ::GetFocus() == nullptr; ++i) {
            ::SetForegroundWindow(frame->Get());
            ::SetActiveWindow(frame->Get());
            ::SetFocus(frame->Get());
            Pump(20);
        }
        ASSERT_NE(nullptr, ::GetFocus()) << "the panel never became the active window";
        Pump(50);
    }
    void TearDown() override
    {
        frame.reset();
        if (loop) {
            loop->Stop();
        }
        loop.reset();
        server.reset();
        sim.Stop();
        DeleteCplSettings();
        if (SUCCEEDED(com)) {
            ::CoUninitialize();
        }
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim.Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    virtual bool WithTray() const { return false; }

    // The panel's message loop for a while: its filter first, as kuvocpl runs it.
    void Pump(DWORD ms = 30)
    {
        const ULONGLONG end = ::GetTickCount64() + ms;
        do {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (!frame->PreTranslateMessage(message)) {
                    ::TranslateMessage(&message);
                    ::DispatchMessageW(&message);
                }
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        } while (::GetTickCount64() < end);
    }
    // One key pressed and released on the control with the focus, Shift held or not.
    void Key(UINT key, bool shift = false, DWORD pumpMs = 30)
    {
        BYTE state[256] = {};
        ::GetKeyboardState(state);
        state[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(state);
        HWND target = ::GetFocus();
        ASSERT_NE(nullptr, target) << "no window has the focus";
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        Pump(pumpMs);
        state[VK_SHIFT] = 0;
        ::SetKeyboardState(state);
    }
    HWND Tree() { return frame->Selection().Tree(); }
    HWND Page() { return frame->CurrentPage() != nullptr ? frame->CurrentPage()->GetPageWindow() : nullptr; }
    // Tab from the tree round to the tree; the controls in the order they had the focus.
    std::vector<HWND> TabRound(bool back)
    {
        std::vector<HWND> order;
        for (int i = 0; i < 40; ++i) {
            Key(VK_TAB, back);
            HWND focus = ::GetFocus();
            if (focus == Tree()) {
                break;
            }
            order.push_back(focus);
        }
        return order;
    }

    HRESULT com = E_FAIL;
    std::wstring name;
    SimDriver sim;
    CplContext context;
    std::unique_ptr<OxluneNamedServer> server;
    std::unique_ptr<ServerLoop> loop;
    std::unique_ptr<MainFrame> frame;
};

TEST_F(PanelAccessTest, TabAndShiftTabRunThroughTheTreeAndEveryControlOfEveryPage)
{
    ASSERT_EQ(Tree(), ::GetFocus()) << "the frame passes its focus to the tree, never the splitter";
    Key(VK_HOME);
    std::vector<std::wstring> visited;
    for (int entry = 0; entry < 20; ++entry) {
        const std::wstring text = SelectedTreeText(Tree());
        visited.push_back(text);
        HWND page = Page();
        ASSERT_NE(nullptr, page) << Narrow(text);
        const std::set<HWND> expected = FocusableControls(page);

        const std::vector<HWND> forth = TabRound(false);
        EXPECT_EQ(Tree(), ::GetFocus()) << Narrow(text) << ": Tab comes back to the tree";
        EXPECT_EQ(expected, std::set<HWND>(forth.begin(), forth.end())) << Narrow(text);
        EXPECT_EQ(expected.size(), forth.size()) << Narrow(text) << ": each control once";
        for (HWND control : forth) {
            EXPECT_TRUE(::IsChild(page, control)) << Narrow(text) << ": focus on " << Narrow(ClassOf(control));
        }
        std::vector<HWND> back = TabRound(true);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(forth, back) << Narrow(text) << ": Shift+Tab is the same ring backwards";

        // F6 to the page and back.
        Key(VK_F6);
        if (!forth.empty()) {
            EXPECT_EQ(forth.front(), ::GetFocus()) << Narrow(text);
            Key(VK_F6);
        }
        EXPECT_EQ(Tree(), ::GetFocus()) << Narrow(text);

        Key(VK_DOWN);
        if (SelectedTreeText(Tree()) == text && visited.size() > 1) {
            break; // the last entry
        }
    }
    const std::vector<std::wstring> expectedEntries = {L"Sample Rate", L"Buffer Settings", L"Devices", L"Kuvo",
                                                       L"Plugin0", L"ASIO IN Channels", L"ASIO OUT Channels",
                                                       L"Status Info", L"Driver Info"};
    EXPECT_EQ(expectedEntries, visited);
}

TEST_F(PanelAccessTest, ARateChosenAndAppliedWithKeysReachesTheDriver)
{
    ASSERT_NE(std::string::npos, sim.Command("state").find("rate=48000"));
    Key(VK_HOME);
    ASSERT_EQ(L"Sample Rate", SelectedTreeText(Tree()));
    Key(VK_TAB);
    ASSERT_EQ(::GetDlgItem(Page(), IDC_RATE_COMBO), ::GetFocus());
    Key(VK_DOWN); // 48.000 to 96.000 kHz, without opening the list
    EXPECT_EQ(L"96.000 kHz", TextOf(::GetDlgItem(Page(), IDC_RATE_COMBO)));
    Key(VK_TAB);
    ASSERT_EQ(::GetDlgItem(Page(), IDC_RATE_APPLY), ::GetFocus());
    Key(VK_SPACE, false, 200);
    EXPECT_TRUE(PollUntil([&] { return sim.Command("state").find("rate=96000") != std::string::npos; }))
        << sim.Command("state");

    // Alt with a label's letter reaches its control from the tree as well.
    Key(VK_F6);
    ASSERT_EQ(Tree(), ::GetFocus());
    ::PostMessageW(Tree(), WM_SYSCHAR, L's', 1 << 29);
    Pump();
    EXPECT_EQ(::GetDlgItem(Page(), IDC_RATE_COMBO), ::GetFocus()) << "Alt+S: the group \"&Sample Rate\"";
}

TEST_F(PanelAccessTest, TheLabelsMnemonicsReachTheirControlsFromTheTree)
{
    // A label's letter (a group box's goes to the first control in the group); the
    // buttons' own letters press them, as buttons do.
    struct Case {
        const wchar_t* entry;
        wchar_t letter;
        int control;
    };
    const Case cases[] = {
        {L"Sample Rate", L's', IDC_RATE_COMBO},
        {L"Buffer Settings", L'S', IDC_STREAM_BUFFER_COMBO},
        {L"Buffer Settings", L'i', IDC_ASIO_BUFFER_COMBO},
        {L"Devices", L'm', IDC_MODE_SINGLE},
        {L"Kuvo", L'm', IDC_VOLUME_BYPASS},
        {L"Plugin0", L'e', IDC_PLUGIN_CHANNEL},
        {L"Plugin0", L'd', IDC_PLUGIN_DELAY},
        {L"Plugin0", L'a', IDC_PLUGIN_AMP},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SelectTreeText(Tree(), c.entry));
        Pump();
        ::SetFocus(Tree());
        ::PostMessageW(Tree(), WM_SYSCHAR, c.letter, 1 << 29);
        Pump();
        EXPECT_EQ(::GetDlgItem(Page(), c.control), ::GetFocus()) << Narrow(c.entry) << " Alt+" << char(c.letter);
    }
}

TEST_F(PanelAccessTest, ActivatingTheWindowAgainGivesTheFocusBackToItsControl)
{
    Key(VK_HOME);
    Key(VK_TAB);
    Key(VK_TAB);
    HWND apply = ::GetDlgItem(Page(), IDC_RATE_APPLY);
    ASSERT_EQ(apply, ::GetFocus());
    // Another window of the program takes the activation (Alt+Tab), then the panel again.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                   nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    ::SetActiveWindow(other);
    Pump();
    EXPECT_NE(apply, ::GetFocus());
    ::SetActiveWindow(frame->Get());
    Pump();
    EXPECT_EQ(apply, ::GetFocus());
    ::DestroyWindow(other);

    // Hidden to the notification area and restored from its menu.
    frame->ShowWindow(SW_HIDE);
    Pump();
    frame->SendMessage(WM_COMMAND, ID_RESTORE);
    Pump();
    EXPECT_EQ(apply, ::GetFocus());
}

TEST_F(PanelAccessTest, AMixerWindowFromTheKeyboardFadersCellsAndTheWeightDialog)
{
    Key(VK_HOME);
    Key(VK_DOWN);
    Key(VK_DOWN);
    Key(VK_DOWN);
    ASSERT_EQ(L"Kuvo", SelectedTreeText(Tree()));
    HWND button = ::GetDlgItem(Page(), IDC_HW_INPUTS_MIXER);
    for (int i = 0; i < 10 && ::GetFocus() != button; ++i) {
        Key(VK_TAB);
    }
    ASSERT_EQ(button, ::GetFocus());
    Key(VK_SPACE, false, 200);
    FormMixer& mixer = *frame->Mixers()[0];
    ASSERT_TRUE(mixer.IsWindowVisible());
    // The new window's activation comes back from the X server as an event of its own,
    // late on a busy machine: the focus is read once that has been handled.
    for (int i = 0; i < 60 && !::IsChild(mixer.Get(), ::GetFocus()); ++i) {
        Pump(50);
    }
    ASSERT_TRUE(::IsChild(mixer.Get(), ::GetFocus())) << "the open window has the focus in a control";

    // Tab reaches every fader, button and weight once, and comes round.
    std::set<HWND> expected;
    for (const auto& strip : mixer.OutputStrips()) {
        for (int id : {IDC_FADER_LEFT, IDC_FADER_RIGHT, IDC_LINK, IDC_ZERO_DB, IDC_MUTE}) {
            expected.insert(::GetDlgItem(*strip, id));
        }
    }
    for (const auto& cell : mixer.Cells()) {
        for (int id : {IDC_WEIGHT_A, IDC_WEIGHT_B, IDC_WEIGHT_C, IDC_WEIGHT_D}) {
            expected.insert(::GetDlgItem(*cell, id));
        }
    }
    ASSERT_EQ(2u, mixer.OutputStrips().size());
    ASSERT_EQ(4u, mixer.Cells().size());
    ASSERT_EQ(2u * 5u + 4u * 4u, expected.size());
    std::vector<HWND> order{::GetFocus()};
    for (size_t i = 0; i < expected.size(); ++i) {
        Key(VK_TAB);
        order.push_back(::GetFocus());
    }
    EXPECT_EQ(order.front(), order.back()) << "round to the first control";
    order.pop_back();
    EXPECT_EQ(expected, std::set<HWND>(order.begin(), order.end()));

    // A fader with the arrow keys and Page Down: the level goes to the driver, as a drag's.
    HWND fader = ::GetDlgItem(*mixer.OutputStrips()[0], IDC_FADER_LEFT);
    for (size_t i = 0; i < expected.size() && ::GetFocus() != fader; ++i) {
        Key(VK_TAB);
    }
    ASSERT_EQ(fader, ::GetFocus());
    const std::string before = sim.Command("mixer KV000001");
    ASSERT_NE(std::string::npos, before.find("0:0 0")) << before;
    Key(VK_DOWN);
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:0 -100")) << sim.Command("mixer KV000001");
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:1 -100")) << "linked";
    Key(VK_NEXT);
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:0 -700")) << sim.Command("mixer KV000001");
    Key(VK_UP);
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:0 -600")) << sim.Command("mixer KV000001");
    Key(VK_HOME);
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:0 600")) << sim.Command("mixer KV000001");
    Key(VK_END);
    EXPECT_NE(std::string::npos, sim.Command("mixer KV000001").find("0:1 -6000")) << sim.Command("mixer KV000001");

    // Space and Enter on a weight open its dialog; Escape closes it.
    HWND weight = ::GetDlgItem(*mixer.Cells()[0], IDC_WEIGHT_A);
    for (size_t i = 0; i < expected.size() && ::GetFocus() != weight; ++i) {
        Key(VK_TAB);
    }
    ASSERT_EQ(weight, ::GetFocus());
    for (UINT key : {UINT{VK_SPACE}, UINT{VK_RETURN}}) {
        WeightDialogWatch::Start();
        BYTE state[256] = {};
        ::GetKeyboardState(state);
        state[VK_SHIFT] = 0;
        ::SetKeyboardState(state);
        ::PostMessageW(weight, WM_KEYDOWN, key, 1);
        ::PostMessageW(weight, WM_KEYUP, key, 0xC0000001);
        Pump(300);
        WeightDialogWatch::Stop();
        EXPECT_NE(nullptr, WeightDialogWatch::s_dialog) << "key " << key << " opened no weight dialog";
        EXPECT_TRUE(WeightDialogWatch::s_focusInDialog) << "key " << key << ": the dialog takes the focus";
        EXPECT_FALSE(::IsWindow(WeightDialogWatch::s_dialog)) << "Escape closed it";
    }
}

TEST_F(PanelAccessTest, EveryControlWithoutALabelHasANameAndAValueThatFollowsIt)
{
    Key(VK_HOME);
    HWND page = Page();
    Spoken spoken = Speak(::GetDlgItem(page, IDC_RATE_COMBO));
    if (!spoken.answered) {
        GTEST_SKIP() << "AccessibleObjectFromWindow gives no object here";
    }
    EXPECT_EQ(L"Sample Rate", spoken.name);
    EXPECT_EQ(L"48.000 kHz", spoken.value);
    EXPECT_EQ(L"Apply", Speak(::GetDlgItem(page, IDC_RATE_APPLY)).name) << "its own text, without the mnemonic's &";
    EXPECT_EQ(L"Pages", Speak(Tree()).name);
    spoken = Speak(frame->StatusBar().Get());
    EXPECT_EQ(L"Status", spoken.name);
    EXPECT_NE(std::wstring::npos, spoken.value.find(L"Current sampling rate: 48.000 kHz")) << Narrow(spoken.value);

    // The list pages, each by its entry.
    for (const wchar_t* entry : {L"Devices", L"ASIO IN Channels", L"ASIO OUT Channels", L"Status Info"}) {
        ASSERT_TRUE(SelectTreeText(Tree(), entry));
        Pump();
        HWND list = ::FindWindowExW(Page(), nullptr, WC_LISTVIEWW, nullptr);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(entry, Speak(list).name);
        EXPECT_EQ(entry, Speak(Page()).name) << "the page by its entry";
    }
    ASSERT_TRUE(SelectTreeText(Tree(), L"Plugin0"));
    Pump();
    spoken = Speak(::GetDlgItem(Page(), IDC_PLUGIN_DELAY));
    EXPECT_EQ(L"Delay", spoken.name);
    EXPECT_EQ(TextOf(::GetDlgItem(Page(), IDC_PLUGIN_DELAY_TEXT)), spoken.value);
    EXPECT_EQ(L"Amplification", Speak(::GetDlgItem(Page(), IDC_PLUGIN_AMP)).name);

    // A mixer window: strips, meters and cells by what they show.
    Command("mixer-output KV000001 0 0 -650");
    FormMixer& mixer = *frame->Mixers()[0];
    mixer.OpenMixer();
    Pump();
    HWND strip = *mixer.OutputStrips()[0];
    struct Case {
        HWND window;
        const wchar_t* name;
        const wchar_t* value;
    };
    HWND cell = *mixer.Cells()[0];
    const Case cases[] = {
        {::GetDlgItem(strip, IDC_FADER_LEFT), L"Analog Out 1/2, left level", L"-6.50 dB"},
        {::GetDlgItem(strip, IDC_FADER_RIGHT), L"Analog Out 1/2, right level", L"0.00 dB"},
        {::GetDlgItem(strip, IDC_STRIP_METER_LEFT), L"Analog Out 1/2, left meter", L"-60.00 dB or less"},
        {::GetDlgItem(strip, IDC_MUTE), L"Analog Out 1/2, Mute", nullptr},
        {strip, L"Analog Out 1/2", nullptr},
        {::GetDlgItem(*mixer.InputStrips()[1], IDC_STRIP_METER_RIGHT), L"Analog In 3/4, right meter",
         L"-60.00 dB or less"},
        {cell, L"Analog In 1/2 to Analog Out 1/2, weights", L"off; off; off; off"},
        {::GetDlgItem(cell, IDC_WEIGHT_B), L"Analog In 1 to Analog Out 2, weight", L"off"},
        {::GetDlgItem(cell, IDC_WEIGHT_C), L"Analog In 2 to Analog Out 1, weight", L"off"},
    };
    for (const Case& c : cases) {
        spoken = Speak(c.window);
        EXPECT_EQ(c.name, spoken.name);
        if (c.value != nullptr) {
            EXPECT_EQ(c.value, spoken.value) << Narrow(c.name);
        }
    }
    // The values follow the controls: a level from the driver, a weight switched on.
    Command("mixer-output KV000001 0 1 -1200 mute");
    Command("mixer-connect KV000001 0:1 0:0 -250 on");
    ASSERT_TRUE(PumpUntil([&] { return Speak(::GetDlgItem(strip, IDC_FADER_RIGHT)).value == L"-12.00 dB, muted"; }))
        << Narrow(Speak(::GetDlgItem(strip, IDC_FADER_RIGHT)).value);
    ASSERT_TRUE(PumpUntil([&] { return Speak(::GetDlgItem(cell, IDC_WEIGHT_B)).value == L"-2.50 dB"; }))
        << Narrow(Speak(::GetDlgItem(cell, IDC_WEIGHT_B)).value);
    EXPECT_EQ(L"off; -2.50 dB; off; off", Speak(cell).value);
    mixer.SendMessage(WM_CLOSE);
}

class PanelTrayTest : public PanelAccessTest {
protected:
    bool WithTray() const override { return true; }
};

// Whether a menu opens while action runs: a watcher closes the first one it sees.
bool MenuOpensDuring(const std::function<void()>& action)
{
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            if (HWND menu = ::FindWindowW(L"#32768", nullptr); menu != nullptr && ::IsWindowVisible(menu)) {
                seen = true;
                ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
                ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            ::Sleep(10);
        }
    });
    action();
    done = true;
    watcher.join();
    return seen;
}

TEST_F(PanelTrayTest, TheIconsMenuOpensWithEnterAndTheContextMenuKey)
{
    if (!frame->IsIconInstalled()) {
        GTEST_SKIP() << "no notification area on this display";
    }
    std::printf("the icon %s version 4\n", frame->UsesVersion4() ? "uses" : "does not use");
    const auto send = [&](UINT event) {
        // As the shell sends them: version 4 puts the event and the icon id in lParam and
        // the anchor point in wParam; the old form the id in wParam.
        if (frame->UsesVersion4()) {
            frame->SendMessage(MainFrame::kCallbackMessage, MAKEWPARAM(100, 100), MAKELPARAM(event, ID_TRAYICON));
        } else {
            frame->SendMessage(MainFrame::kCallbackMessage, ID_TRAYICON, event);
        }
    };
    if (frame->UsesVersion4()) {
        EXPECT_TRUE(MenuOpensDuring([&] { send(NIN_KEYSELECT); })) << "Enter on the icon";
        EXPECT_TRUE(MenuOpensDuring([&] { send(WM_CONTEXTMENU); })) << "the context-menu key, or a right click";
        EXPECT_FALSE(MenuOpensDuring([&] { send(WM_RBUTTONUP); })) << "the right click's menu comes once";
    } else {
        EXPECT_TRUE(MenuOpensDuring([&] { send(WM_RBUTTONUP); }));
    }
    EXPECT_FALSE(MenuOpensDuring([&] { send(WM_LBUTTONUP); }));
}

// A screen reader asks the weight dialog's slider for its value after the cell that opened
// it went (an unplug or a rebuild destroys the cells while the dialog's loop runs, and the
// cell calls SubjectGone): the entry is gone, and the answer is the panel's "not
// available", not a read through the forgotten entry.
class GoneWeightDialog {
public:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD)
    {
        HWND window = s_dialog->Get();
        if (window == nullptr || !::IsWindowVisible(window)) {
            return;
        }
        ::KillTimer(nullptr, id);
        HWND slider = ::GetDlgItem(window, IDC_WEIGHT_SLIDER);
        s_before = Speak(slider);
        s_dialog->SubjectGone();
        s_after = Speak(slider);
    }
    static inline FormWeightCtrl* s_dialog = nullptr;
    static inline Spoken s_before;
    static inline Spoken s_after;
};

TEST(WeightDialogAccessTest, TheSliderAnswersNotAvailableOnceItsEntryIsGone)
{
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ASSERT_TRUE(::InitCommonControlsEx(&controls));
    OxluneCplClient client;
    OxluneConnectionEntry entry{};
    entry.flags = OXLUNE_CONNECTION_FLAG_CONNECTED;
    entry.level = -250;
    FormWeightCtrl dialog(client, OxluneDeviceKey{1, 2}, 20, 20, &entry, L"Analog In 1 to Analog Out 1, weight");
    GoneWeightDialog::s_dialog = &dialog;
    ASSERT_NE(0u, ::SetTimer(nullptr, 0, 20, &GoneWeightDialog::OnTimer));
    EXPECT_EQ(IDCANCEL, dialog.DoModal(nullptr)) << "SubjectGone ends the dialog";
    GoneWeightDialog::s_dialog = nullptr;
    ASSERT_TRUE(GoneWeightDialog::s_before.answered);
    EXPECT_EQ(SpokenLevel(-250), GoneWeightDialog::s_before.value);
    ASSERT_TRUE(GoneWeightDialog::s_after.answered);
    EXPECT_EQ(L"not available", GoneWeightDialog::s_after.value);
}

} // namespace
