// The mixer windows and the echo page in process, with an in-process simulator behind
// them: what a person sees in the strips, cells and weight dialog, and what reaches the
// device when they are used.
#include "CplTestSupport.h"
#include "PageTestSupport.h"
#include "asio/AsioDriver.h"
#include "common/ServerLoop.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/mixer/FormPlugin.h"
#include "controlpanel/mixer/FormWeightCtrl.h"
#include "controlpanel/mixer/LevelWheel.h"
#include "controlpanel/mixer/PressPair.h"
#include "controlpanel/mixer/TypedLevel.h"
#include "controlpanel/mixer/MeterBar.h"
#include "controlpanel/mixer/MixerLevels.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneNamedServer.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads at most 127 characters; longer texts come back cut.
std::wstring Text(HWND window)
{
    wchar_t text[128] = {};
    ::GetWindowTextW(window, text, 128);
    return text;
}

std::wstring ItemText(HWND dialog, int id)
{
    return Text(::GetDlgItem(dialog, id));
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child)
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A dialog template's size in pixels, converted with the dialog's own font as the system
// converts it when it creates the dialog.
SIZE DialogSize(HWND dialog, int cx, int cy)
{
    // cx and cy are dialog units. MapDialogRect scales them by the dialog's own font, so the
    // result matches the size the template gives the window.
    RECT rect{0, 0, cx, cy};
    ::MapDialogRect(dialog, &rect);
    return SIZE{rect.right, rect.bottom};
}

// Sends a message with zero wParam and lParam and returns its result as an int. It serves queries
// such as TBM_GETPOS, PBM_GETPOS and TBM_GETRANGEMAX.
int Position(HWND dialog, int id, UINT message)
{
    return static_cast<int>(::SendDlgItemMessageW(dialog, id, message, 0, 0));
}

// Counts the requests of one code that reach the simulator, then lets the model answer.
class RequestCounter {
public:
    // The simulator's handler for the code is kept. The replacement counts each request and then
    // hands it on, so the simulator's answers are unchanged.
    RequestCounter(SimDriver& sim, uint32_t code) : m_inner(sim.Handler(code))
    {
        sim.SetHandler(code, [this](SimConnection& c, SimRequest& r) {
            // The count is atomic because requests may be counted on a thread other than the one
            // calling Take.
            ++m_count;
            return m_inner(c, r);
        });
    }
    // exchange(0) returns the count so far and restarts from zero in one step. Each Take therefore
    // covers only the requests since the last one.
    int Take() { return m_count.exchange(0); }

private:
    SimDriver::RequestHandler m_inner;
    std::atomic<int> m_count{0};
};

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host window must exist. Each test starts its own simulator under a unique name, with
        // the clock at zero.
        ASSERT_NE(nullptr, host.Get());
        name = SimUniqueName(L"mixer");
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
    }
    void TearDown() override
    {
        // The mixer windows go before their client is disconnected and before the simulator stops.
        mixers.clear();
        client.Disconnect();
        sim.Stop();
    }

    void Command(const std::string& line)
    {
        const std::string answer = sim.Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // Plugs a device (KV1 unless said) with the options and connects the panel's client.
    void PlugAndConnect(const std::string& options, const std::vector<std::string>& pins = {},
                        const std::string& serial = "KV1")
    {
        // The plug answer is "ok" and two hex numbers, the device's key halves. The mixer windows
        // are built on that key.
        const std::string answer = sim.Command("plug " + serial + " " + options);
        unsigned long k0 = 0, k1 = 0;
        ASSERT_EQ(2, std::sscanf(answer.c_str(), "ok %lx %lx", &k0, &k1)) << answer;
        key0 = static_cast<uint32_t>(k0);
        key1 = static_cast<uint32_t>(k1);
        // Each pins line starts with the list it replaces, followed by kind:channel points. The
        // list is 0 or 1, named outputs and inputs in
        // CountsFromTheDriverNeverPassTheWindowsArrays.
        for (const std::string& line : pins) {
            Command("mixer-pins " + serial + " " + line);
        }
        // The client connects once per test. Later plugs only refresh its device list, and the
        // refresh is needed for the new device to be found.
        if (!client.IsOpen()) {
            ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        }
        bool changed = false;
        ASSERT_EQ(0u, client.RefreshDevices(&changed));
    }
    FormMixer& Mixer(uint32_t type = FormMixer::kHardwareInputs)
    {
        // The fixture owns the windows, so the returned reference stays valid until mixers is
        // cleared. The window is created hidden.
        mixers.push_back(std::make_unique<FormMixer>(client, OxluneDeviceKey{key0, key1}, type));
        EXPECT_NE(nullptr, mixers.back()->Create(host.Get()));
        return *mixers.back();
    }
    FormMixer& OpenedMixer(uint32_t type = FormMixer::kHardwareInputs)
    {
        // OpenMixer builds and shows the window, and the short pump lets its first messages run.
        FormMixer& mixer = Mixer(type);
        mixer.OpenMixer();
        PumpFor(30);
        return mixer;
    }
    int ConnectionsInRole(int role)
    {
        const std::string answer = sim.Command("connections");
        const std::string needle = " role=" + std::to_string(role) + " ";
        int count = 0;
        for (size_t at = answer.find(needle); at != std::string::npos; at = answer.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }
    // "LEVEL" or "LEVEL mute" of one output in the simulator.
    std::string OutputInSim(const std::string& point)
    {
        const std::string answer = sim.Command("mixer KV1");
        const size_t at = answer.find("\n" + point + " ");
        if (at == std::string::npos) {
            return "?";
        }
        const size_t start = at + point.size() + 2;
        // If the point's line is the last one, find returns npos and substr takes the rest of the
        // answer.
        return answer.substr(start, answer.find('\n', start) - start);
    }
    // BM_CLICK presses and releases the button as a mouse does, so the parent gets BN_CLICKED.
    static void ClickButton(HWND dialog, int id) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
    // Moves a trackbar as a drag does: the position, then the scroll message to its parent.
    static void Drag(HWND dialog, int id, int position)
    {
        // The bars are vertical. The parent gets WM_VSCROLL with SB_THUMBTRACK and the position in
        // the high word, and the bar as lParam.
        HWND bar = ::GetDlgItem(dialog, id);
        ::SendMessageW(bar, TBM_SETPOS, TRUE, position);
        ::SendMessageW(dialog, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, position), reinterpret_cast<LPARAM>(bar));
    }

    // Presses a key on a trackbar as a person does with the bar focused: the bar moves
    // itself and tells its parent with the key's own scroll code.
    static void Key(HWND dialog, int id, UINT key)
    {
        // lParam 1 is a repeat count of one. 0xC0000001 sets the previous-state and transition
        // bits that a key release carries.
        HWND bar = ::GetDlgItem(dialog, id);
        ::SendMessageW(bar, WM_KEYDOWN, key, 1);
        ::SendMessageW(bar, WM_KEYUP, key, 0xC0000001);
    }

    PageHost host;
    SimDriver sim;
    std::wstring name;
    OxluneCplClient client;
    // The key halves of the last device plugged, filled in by PlugAndConnect.
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    std::vector<std::unique_ptr<FormMixer>> mixers;
};

// ---------------------------------------------------------------------------------------
// Building from the pins

TEST_F(MixerTest, ALayoutPerPinSet)
{
    struct Case {
        const char* what;
        std::string plug;
        std::vector<std::string> pins;
        uint32_t type;
        std::wstring title;
        std::vector<std::wstring> inputLabels;
        std::vector<std::wstring> outputLabels;
        size_t cells;
        uint32_t outputEntries;
        std::vector<std::wstring> headers;
        bool noPins;
    };
    // In each case, cells are input strips times output strips, 2 x 2 = 4 for analog=4, and each
    // cell holds four connections. Each input strip has two meters. outputEntries is both the
    // output meter count and the output control count. A device with no pins gets a text page, no
    // meter timer and no connections in roles 3 and 4.
    const Case cases[] = {
        {"6 outputs, 4 inputs", "analog=4 spdif=0", {}, FormMixer::kHardwareInputs, L"Hardware Inputs Mixer",
         {L"Analog In 1/2", L"Analog In 3/4"}, {L"Analog Out 1/2", L"Virtual In 1/2"}, 4, 6,
         {L"Hardware Inputs", L"Hardware Outputs", L"Virtual Inputs"}, false},
        {"the same device's playback side", "analog=4 spdif=0", {}, FormMixer::kSoftwareOutputs,
         L"Software Outputs Mixer", {L"Out 1/2", L"Out 3/4"}, {L"Analog Out 1/2", L"Virtual In 1/2"}, 4, 6,
         {L"Software Outputs", L"Hardware Outputs", L"Virtual Inputs"}, false},
        {"2 outputs, no inputs", "analog=2 spdif=0", {"0 5:0 5:1", "1"}, FormMixer::kHardwareInputs,
         L"Hardware Inputs Mixer", {}, {L"Virtual In 1/2"}, 0, 2,
         {L"Hardware Inputs", L"Hardware Outputs", L"Virtual Inputs"}, false},
        {"an unknown kind and S/PDIF playback; pair 1 hidden", "analog=2 spdif=2",
         {"0 0:0 0:1 1:0 1:1 5:0 5:1", "1 4:0 4:1 3:0 3:1"}, FormMixer::kHardwareInputs, L"Hardware Inputs Mixer",
         {L"unknown", L"SPDIF 1/2"}, {L"Analog Out 1/2", L"Virtual In 1/2"}, 4, 6,
         {L"Hardware Inputs", L"Hardware Outputs", L"Virtual Inputs"}, false},
        {"no pins at all", "analog=2 spdif=0", {"0", "1"}, FormMixer::kHardwareInputs, L"Hardware Inputs Mixer", {},
         {}, 0, 0, {}, true},
    };
    // Each case plugs a new device, KV1, KV2 and so on, because the earlier ones stay plugged.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlugAndConnect(c.plug, c.pins, "KV" + std::to_string(++serial));
        FormMixer& mixer = OpenedMixer(c.type);
        EXPECT_TRUE(mixer.IsWindowVisible());
        EXPECT_EQ(c.title, Text(mixer));
        std::vector<std::wstring> inputs, outputs, headers;
        for (const auto& strip : mixer.InputStrips()) {
            inputs.push_back(ItemText(*strip, IDC_STRIP_LABEL));
        }
        for (const auto& strip : mixer.OutputStrips()) {
            outputs.push_back(ItemText(*strip, IDC_STRIP_LABEL));
        }
        for (const auto& header : mixer.Headers()) {
            headers.push_back(Text(header.Get()));
        }
        EXPECT_EQ(c.inputLabels, inputs);
        EXPECT_EQ(c.outputLabels, outputs);
        EXPECT_EQ(c.headers, headers);
        EXPECT_EQ(c.cells, mixer.Cells().size());
        EXPECT_EQ(c.cells * 4, mixer.ConnectionCount());
        EXPECT_EQ(c.outputEntries, mixer.OutputMeterCount());
        EXPECT_EQ(c.outputEntries, mixer.OutputControlCount());
        EXPECT_EQ(c.inputLabels.size() * 2, mixer.InputMeterCount());
        EXPECT_EQ(c.noPins ? 1u : 0u, mixer.TextPages().size());
        EXPECT_EQ(c.noPins ? 0u : FormMixer::kMeterTimerId, mixer.MeterTimer());
        // A window with pins holds one connection each in roles 3 and 4.
        EXPECT_EQ(c.noPins ? 0 : 1, ConnectionsInRole(3));
        EXPECT_EQ(c.noPins ? 0 : 1, ConnectionsInRole(4));
        if (c.noPins) {
            // The "No mixer pins." page fills the whole client area of the window.
            HWND page = mixer.TextPages().front()->GetPageWindow();
            EXPECT_EQ(L"No mixer pins.", ItemText(page, IDC_STATICTEXT_TEXT));
            const RECT client = mixer.GetClientRect();
            const RECT rect = ChildRect(page);
            EXPECT_EQ(rect.right - rect.left, client.right);
            EXPECT_EQ(rect.bottom - rect.top, client.bottom);
        }
        // The windows are removed at the end of each case, so the next case's role counts see only
        // its own window.
        mixers.clear();
    }
}

TEST_F(MixerTest, PlacesEverythingByTheLayoutTable)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    ASSERT_EQ(2u, mixer.InputStrips().size());
    ASSERT_EQ(2u, mixer.OutputStrips().size());
    ASSERT_EQ(4u, mixer.Cells().size());

    // The sizes the strips' templates give in dialog units, converted with their font.
    const SIZE in = DialogSize(*mixer.InputStrips()[0], 162, 27);
    const SIZE cell = DialogSize(*mixer.Cells()[0], 71, 27);
    const SIZE out = DialogSize(*mixer.OutputStrips()[0], 71, 143);
    const auto at = [](HWND window) { return ChildRect(window); };
    const auto expect = [](const RECT& r, int x, int y, int cx, int cy, const char* what) {
        EXPECT_EQ(x, r.left) << what;
        EXPECT_EQ(y, r.top) << what;
        EXPECT_EQ(cx, r.right - r.left) << what;
        EXPECT_EQ(cy, r.bottom - r.top) << what;
    };
    for (int r = 0; r < 2; ++r) {
        // Input strips are 4 pixels in from the left and begin 4 below the 20-pixel header band,
        // one strip height apart.
        expect(at(*mixer.InputStrips()[r]), 4, 24 + r * in.cy, in.cx, in.cy, "input strip");
    }
    // Cells: row-major per output pair (pairs 0 and 2, display columns 0 and 1).
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 2; ++r) {
            // Cell c*2+r sits in column c and row r. Each column is one cell width plus a 4-pixel
            // gap further right, and each row is one cell height lower, starting at 20.
            expect(at(*mixer.Cells()[c * 2 + r]), in.cx + 4 + c * (cell.cx + 4), 20 + r * cell.cy, cell.cx, cell.cy,
                   "cell");
        }
    }
    // The output strips start below both input rows, at 20 + 2 * in.cy.
    const int y = 20 + 2 * in.cy;
    for (int c = 0; c < 2; ++c) {
        expect(at(*mixer.OutputStrips()[c]), in.cx + 4 + c * (out.cx + 4), y, out.cx, out.cy, "output strip");
    }
    // e is the client width: the input column plus two output columns with their gaps. g is half
    // the output area, one header each. With in.cx 240 and out.cx 100, e is 240 + 2 * 104 = 448
    // and g is 104.
    const int e = in.cx + 2 * (out.cx + 4);
    const int g = (e - in.cx) / 2;
    expect(at(mixer.Headers()[0].Get()), 0, 0, in.cx, 20, "input header");
    expect(at(mixer.Headers()[1].Get()), in.cx + 2, y + out.cy, g - 2, 20, "Hardware Outputs");
    expect(at(mixer.Headers()[2].Get()), in.cx + g + 2, y + out.cy, g - 2, 20, "Virtual Inputs");
    // Bars: per row left and top, the bottom bar, then one left of each output strip.
    ASSERT_EQ(7u, mixer.Separators().size());
    // There are seven bars for two rows. Indices 0 to 3 are the left and top bars of rows 0 and 1,
    // 4 is the bottom bar, and 5 and 6 sit left of each output column. Bar 6 starts 1 pixel past
    // where column 0 ends and runs the full height above the headers.
    expect(at(mixer.Separators()[0].Get()), 0, 20, 4, in.cy, "left bar of row 0");
    expect(at(mixer.Separators()[3].Get()), 0, 20 + in.cy, in.cx, 4, "top bar of row 1");
    expect(at(mixer.Separators()[4].Get()), 0, 20 + 2 * in.cy, in.cx, 4, "bottom bar");
    expect(at(mixer.Separators()[6].Get()), in.cx + 1 + (out.cx + 4), 0, 4, y + out.cy, "bar left of column 1");
    // The client area ends at the output columns on the right, and 20 pixels below the output
    // strips for the header band.
    const RECT client = mixer.GetClientRect();
    EXPECT_EQ(e, client.right);
    EXPECT_EQ(y + out.cy + 20, client.bottom);
}

TEST_F(MixerTest, CountsFromTheDriverNeverPassTheWindowsArrays)
{
    // A device with more pins than a window holds, and a driver that fills whatever
    // capacity it is given: 26 outputs and 18 inputs are taken, the rest is cut.
    std::string outputs = "0", inputs = "1";
    // Each list gets 40 points, more than a window holds.
    for (int i = 0; i < 40; ++i) {
        outputs += " 0:" + std::to_string(i);
        inputs += " 0:" + std::to_string(100 + i);
    }
    PlugAndConnect("analog=2 spdif=0", {outputs, inputs});
    // This handler ignores the stored pins and fills whatever capacity it is given, 4 bytes a
    // point. Outputs (selector 0) get channel i and inputs get 100 + i. The counts the window
    // keeps therefore show how much it asked for.
    sim.SetHandler(OXLUNE_IOCTL_GET_MIXER_PINS, [](SimConnection&, SimRequest& r) -> uint32_t {
        uint32_t selector = 0;
        std::memcpy(&selector, r.in, sizeof(selector));
        const uint32_t n = r.outCapacity / 4;
        for (uint32_t i = 0; i < n; ++i) {
            OxluneMixerPoint point{};
            point.channel = static_cast<uint8_t>(selector == 0 ? i : 100 + i);
            std::memcpy(r.out + i * 4, &point, 4);
        }
        r.bytesReturned = n * 4;
        return 0;
    });
    FormMixer& mixer = OpenedMixer();
    // 26 outputs and 18 inputs give 12 output strips and 9 input strips: 12 x 9 cells, with 4
    // connections each.
    EXPECT_EQ(26u, mixer.OutputPointCount());
    EXPECT_EQ(18u, mixer.InputPointCount());
    EXPECT_EQ(26u, mixer.OutputMeterCount());
    EXPECT_EQ(26u, mixer.OutputControlCount());
    EXPECT_EQ(18u, mixer.InputMeterCount());
    EXPECT_EQ(12u * 9u * 4u, mixer.ConnectionCount());
    EXPECT_EQ(9u, mixer.InputStrips().size());
    EXPECT_EQ(12u, mixer.OutputStrips().size());
    // The last cell reads the last connections the window holds, from the driver.
    const OxluneConnectionEntry& last = mixer.Connection(mixer.ConnectionCount() - 1);
    EXPECT_EQ(25, last.destination.channel);
    EXPECT_EQ(117, last.source.channel);
    EXPECT_EQ(L"x", ItemText(*mixer.Cells().back(), IDC_WEIGHT_D));
}

// ---------------------------------------------------------------------------------------
// Opening, closing and the driver's notifications

TEST_F(MixerTest, OpenCloseAndTheDriversNotifications)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = Mixer();
    EXPECT_FALSE(mixer.IsWindowVisible());
    mixer.OnLayoutChanged();
    EXPECT_TRUE(mixer.OutputStrips().empty()) << "3050 for a hidden window does nothing";

    // The first OpenMixer builds the strips; a second call on an open window keeps the same
    // objects.
    mixer.OpenMixer();
    ASSERT_EQ(2u, mixer.OutputStrips().size());
    const FormStereoOutputCtrl* first = mixer.OutputStrips()[0].get();
    mixer.OpenMixer();
    EXPECT_EQ(first, mixer.OutputStrips()[0].get()) << "opening an open window changes nothing";

    // 3051 and 3052 from outside the panel.
    Command("mixer-output KV1 0 0 -1250");
    mixer.RefreshOutputControls();
    EXPECT_EQ(L"-12", ItemText(*mixer.OutputStrips()[0], IDC_VALUE_LEFT));
    // mixer-connect takes the destination first, then the source. "0:1 0:2" connects input 0:2 to
    // output 0:1 at -3.50 dB, shown "-3".
    Command("mixer-connect KV1 0:1 0:2 -350 on");
    mixer.RefreshConnections();
    // Cell of output pair 0, input pair 1; weight C (right input to left output) is 0:3 -> 0:0,
    // weight B (left input to right output) is 0:2 -> 0:1.
    EXPECT_EQ(L"-3", ItemText(*mixer.Cells()[1], IDC_WEIGHT_B));
    EXPECT_EQ(L"x", ItemText(*mixer.Cells()[1], IDC_WEIGHT_C));

    // The caption's close box hides and empties it, and drops its registrations.
    mixer.SendMessage(WM_CLOSE);
    EXPECT_FALSE(mixer.IsWindowVisible());
    EXPECT_TRUE(mixer.OutputStrips().empty());
    EXPECT_EQ(0u, mixer.MeterTimer());
    // The simulator sees a closed handle when its pipe reports it.
    EXPECT_TRUE(PumpUntil([&] { return ConnectionsInRole(3) == 0 && ConnectionsInRole(4) == 0; }));

    // Reopened, it is built again from what the driver has now.
    Command("mixer-pins KV1 0 0:0 0:1 5:0 5:1");
    mixer.OpenMixer();
    EXPECT_EQ(1u, mixer.OutputStrips().size());
    EXPECT_EQ(L"-12", ItemText(*mixer.OutputStrips()[0], IDC_VALUE_LEFT));

    // A layout change while open rebuilds it.
    Command("mixer-pins KV1 1 0:0 0:1");
    mixer.OnLayoutChanged();
    EXPECT_TRUE(mixer.IsWindowVisible());
    EXPECT_EQ(1u, mixer.InputStrips().size());
}

// Moved to a screen of another scale: the open window goes where Windows suggests and is
// built again (new strips, the same layout at this DPI); a hidden one only moves.
TEST_F(MixerTest, ADpiChangeMovesTheWindowAndBuildsItAgain)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    ASSERT_EQ(2u, mixer.OutputStrips().size());
    const HWND before = mixer.OutputStrips()[0]->Get();
    const RECT client = mixer.GetClientRect();
    // The suggested rectangle is 600 x 500 at 40,30, with 96 in both words of wParam.
    const RECT suggested{40, 30, 640, 530};
    mixer.SendMessage(WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    const RECT moved = mixer.GetWindowRect();
    EXPECT_EQ(40, moved.left);
    EXPECT_EQ(30, moved.top);
    EXPECT_TRUE(mixer.IsWindowVisible());
    ASSERT_EQ(2u, mixer.OutputStrips().size());
    // Building again destroyed the old strip's window.
    EXPECT_FALSE(::IsWindow(before)) << "built again: the old strip is gone";
    const RECT rebuilt = mixer.GetClientRect();
    EXPECT_TRUE(::EqualRect(&client, &rebuilt)) << "the layout's own size, not the suggested one";

    mixer.SendMessage(WM_CLOSE);
    // A closed window also takes a DPI change without being shown or built again.
    mixer.SendMessage(WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_FALSE(mixer.IsWindowVisible());
    EXPECT_TRUE(mixer.OutputStrips().empty());
}

// ---------------------------------------------------------------------------------------
// Output strips

TEST_F(MixerTest, LinkMuteAndZeroDbOnAnOutputStrip)
{
    PlugAndConnect("analog=4 spdif=0");
    // Levels -10.01 and -10.00 dB, a hundredth apart, so linking has something to even out.
    Command("mixer-output KV1 0 0 -1001");
    Command("mixer-output KV1 0 1 -1000");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    // Counting starts after the window opened, so only the clicks below are counted.
    RequestCounter sets(sim, OXLUNE_IOCTL_SET_OUTPUT_CONTROLS);
    EXPECT_EQ(L"Link L and R", mixer.OutputStrips()[0]->ToolTip().ToolText(IDC_LINK));
    EXPECT_EQ(L"Mute", mixer.OutputStrips()[0]->ToolTip().ToolText(IDC_MUTE));
    EXPECT_EQ(L"Set gain to 0dB", mixer.OutputStrips()[0]->ToolTip().ToolText(IDC_ZERO_DB));

    // Linking -10.01 dB and -10.00 dB meets at -10.00 dB (-2001 / 2), one request each.
    ASSERT_EQ(BST_CHECKED, ::IsDlgButtonChecked(strip, IDC_LINK));
    ClickButton(strip, IDC_LINK);
    EXPECT_EQ(0, sets.Take()) << "unlinking changes nothing else";
    ClickButton(strip, IDC_LINK);
    EXPECT_EQ(2, sets.Take());
    EXPECT_EQ("-1000", OutputInSim("0:0"));
    EXPECT_EQ("-1000", OutputInSim("0:1"));
    // The met level -1000 is shown in whole dB as "-10".
    EXPECT_EQ(L"-10", ItemText(strip, IDC_VALUE_LEFT));

    // Mute: two requests, faders disabled, "M" in both texts.
    ClickButton(strip, IDC_MUTE);
    EXPECT_EQ(2, sets.Take());
    EXPECT_EQ("-1000 mute", OutputInSim("0:0"));
    EXPECT_EQ("-1000 mute", OutputInSim("0:1"));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(strip, IDC_FADER_LEFT)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(strip, IDC_FADER_RIGHT)));
    EXPECT_EQ(L"M", ItemText(strip, IDC_VALUE_LEFT));
    EXPECT_EQ(L"M", ItemText(strip, IDC_VALUE_RIGHT));

    // 0dB on a muted strip: levels 0, still muted.
    ClickButton(strip, IDC_ZERO_DB);
    EXPECT_EQ(2, sets.Take());
    EXPECT_EQ("0 mute", OutputInSim("0:0"));
    EXPECT_EQ("0 mute", OutputInSim("0:1"));
    EXPECT_EQ(BST_CHECKED, ::IsDlgButtonChecked(strip, IDC_MUTE));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(strip, IDC_FADER_LEFT)));
    EXPECT_EQ(L"M", ItemText(strip, IDC_VALUE_RIGHT));
    // Unmuting sends both sides again, and the texts show the level, 0.
    ClickButton(strip, IDC_MUTE);
    EXPECT_EQ(2, sets.Take());
    EXPECT_EQ(L"0", ItemText(strip, IDC_VALUE_LEFT));
}

TEST_F(MixerTest, FadersCoverPlusSixToMinusSixtyDecibels)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    RequestCounter sets(sim, OXLUNE_IOCTL_SET_OUTPUT_CONTROLS);
    struct Case {
        bool linked;
        int fader;
        int position;
        const char* left;
        const char* right;
        int requests;
    };
    // Positions count hundredths of a dB down from +6 dB at the top, so level = 600 - position.
    // Position 0 gives 600, 600 gives 0, 1250 gives -650, and kFaderRange, the bottom, gives
    // -6000. Linked, one drag sets both sides; unlinked, only its own side.
    const Case cases[] = {
        {true, IDC_FADER_LEFT, 0, "600", "600", 2},
        {true, IDC_FADER_RIGHT, MixerLevels::kFaderRange, "-6000", "-6000", 2},
        {false, IDC_FADER_RIGHT, 600, "-6000", "0", 1},
        {false, IDC_FADER_LEFT, 1250, "-650", "0", 1},
    };
    for (const Case& c : cases) {
        // The link is switched to the case's state first, and the requests that click sends are
        // discarded.
        if ((::IsDlgButtonChecked(strip, IDC_LINK) == BST_CHECKED) != c.linked) {
            ClickButton(strip, IDC_LINK);
            sets.Take();
        }
        Drag(strip, c.fader, c.position);
        EXPECT_EQ(c.requests, sets.Take()) << c.position;
        EXPECT_EQ(c.left, OutputInSim("0:0")) << c.position;
        EXPECT_EQ(c.right, OutputInSim("0:1")) << c.position;
    }
    // -650 is -6.5 dB, shown as "-6".
    EXPECT_EQ(L"-6", ItemText(strip, IDC_VALUE_LEFT)) << "-650 shows -6";
    // Another scroll code (the end of a drag) sends nothing.
    ::SendMessageW(strip, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0),
                   reinterpret_cast<LPARAM>(::GetDlgItem(strip, IDC_FADER_LEFT)));
    // SB_ENDSCROLL, which ends a drag, sends no level.
    EXPECT_EQ(0, sets.Take());
}

TEST_F(MixerTest, FailedReadsShowNotAvailableUntilTheNextGoodOne)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    // The next read of each code fails in the simulator. The second pair of refreshes below reads
    // good values again.
    Command("fail-next " + std::to_string(OXLUNE_IOCTL_GET_OUTPUT_CONTROLS) + " 0xE0000005 1");
    Command("fail-next " + std::to_string(OXLUNE_IOCTL_GET_CONNECTIONS) + " 0xE0000005 1");
    mixer.RefreshOutputControls();
    mixer.RefreshConnections();
    for (const auto& strip : mixer.OutputStrips()) {
        EXPECT_EQ(L"n/a", ItemText(*strip, IDC_VALUE_LEFT));
        EXPECT_EQ(L"n/a", ItemText(*strip, IDC_VALUE_RIGHT));
        // After a failed read, each fader sits at position 0 and every text reads "n/a".
        EXPECT_EQ(0, Position(*strip, IDC_FADER_LEFT, TBM_GETPOS));
    }
    for (const auto& cell : mixer.Cells()) {
        EXPECT_EQ(L"n/a", ItemText(*cell, IDC_WEIGHT_A));
        EXPECT_EQ(L"n/a", ItemText(*cell, IDC_WEIGHT_D));
    }
    // The next good read restores the texts: 0 dB on the strip and "x" on the off weight.
    mixer.RefreshOutputControls();
    mixer.RefreshConnections();
    EXPECT_EQ(L"0", ItemText(*mixer.OutputStrips()[0], IDC_VALUE_LEFT));
    EXPECT_EQ(L"x", ItemText(*mixer.Cells()[0], IDC_WEIGHT_A));
}

// ---------------------------------------------------------------------------------------
// Meters

TEST_F(MixerTest, MetersFollowTheirLevelsAndDropWhenAReadFails)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    // The simulator's handler is kept, so it can be put back for the timer check.
    const SimDriver::RequestHandler model = sim.Handler(OXLUNE_IOCTL_GET_OUTPUT_METERS);
    // Each pair is a level in hundredths and the expected meter position. 300 is above 0 dB and
    // caps at 6000. -7000 is below -60 dB and rests at 0. -1250 gives 6000 - 1250 = 4750.
    const int sequence[][2] = {{300, 6000}, {-7000, 0}, {-1250, 4750}};
    for (const auto& step : sequence) {
        sim.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_METERS, [level = step[0]](SimConnection&, SimRequest& r) -> uint32_t {
            // Each request holds 8-byte entries. The handler copies each entry's first 4 bytes
            // from the request and writes the step's level as 16 bits right after them.
            for (uint32_t i = 0; i + 8 <= r.inSize; i += 8) {
                std::memcpy(r.out + i, r.in + i, 4);
                const auto value = static_cast<int16_t>(level);
                std::memcpy(r.out + i + 4, &value, 2);
            }
            r.bytesReturned = r.inSize;
            return 0;
        });
        mixer.UpdateMeters();
        for (const auto& strip : mixer.OutputStrips()) {
            EXPECT_EQ(step[1], Position(*strip, IDC_STRIP_METER_LEFT, PBM_GETPOS)) << step[0];
            EXPECT_EQ(step[1], Position(*strip, IDC_STRIP_METER_RIGHT, PBM_GETPOS)) << step[0];
        }
    }
    // A failing read drops the meters to 0. The next good read brings back the last level, 4750.
    Command("fail-next " + std::to_string(OXLUNE_IOCTL_GET_OUTPUT_METERS) + " 0xE0000005 1");
    mixer.UpdateMeters();
    EXPECT_EQ(0, Position(*mixer.OutputStrips()[0], IDC_STRIP_METER_LEFT, PBM_GETPOS));
    mixer.UpdateMeters();
    EXPECT_EQ(4750, Position(*mixer.OutputStrips()[0], IDC_STRIP_METER_LEFT, PBM_GETPOS));

    // The timer: one request for all output meters and one for all input meters per tick.
    sim.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_METERS, model);
    RequestCounter outputReads(sim, OXLUNE_IOCTL_GET_OUTPUT_METERS);
    RequestCounter inputReads(sim, OXLUNE_IOCTL_GET_INPUT_METERS);
    PumpFor(500);
    const int outputs = outputReads.Take();
    const int inputs = inputReads.Take();
    // Over 500 ms there must be more than five output reads, with input reads within one of them:
    // one of each per tick.
    EXPECT_GT(outputs, 5);
    EXPECT_NEAR(outputs, inputs, 1);
}

TEST_F(MixerTest, AMeterThatKeepsItsLevelIsNotRepainted)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    mixer.UpdateMeters();
    PumpFor(30);
    // The meter's pending paint is cleared, so any update rectangle afterwards must come from
    // UpdateMeters.
    HWND meter = ::GetDlgItem(*mixer.InputStrips()[0], IDC_STRIP_METER_LEFT);
    ::ValidateRect(meter, nullptr);
    // The simulator is not streaming: every meter rests at its floor.
    mixer.UpdateMeters();
    RECT dirty{};
    // The level is the same as before, so no part of the meter is invalidated.
    EXPECT_FALSE(::GetUpdateRect(meter, &dirty, FALSE));
}

// A meter draws only the pixels its bar gained or lost, in their final colour, and draws
// nothing for a level that moves no pixel: the meter is first covered with a colour of our
// own, and after each update only the span between the old and the new end has another.
TEST_F(MixerTest, AMovingMeterDrawsOnlyWhatItsBarGainedOrLost)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    // The level the handler reports. It is atomic because the handler may read it on another
    // thread than the one that sets it.
    std::atomic<int> level{-3000};
    sim.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_METERS, [&level](SimConnection&, SimRequest& r) -> uint32_t {
        for (uint32_t i = 0; i + 8 <= r.inSize; i += 8) {
            std::memcpy(r.out + i, r.in + i, 4);
            const auto value = static_cast<int16_t>(level.load());
            std::memcpy(r.out + i + 4, &value, 2);
        }
        r.bytesReturned = r.inSize;
        return 0;
    });
    ::KillTimer(mixer, FormMixer::kMeterTimerId); // the steps below are the only updates
    mixer.UpdateMeters();
    PumpFor(30);
    HWND meter = ::GetDlgItem(*mixer.OutputStrips()[0], IDC_STRIP_METER_LEFT);
    RECT client{};
    ::GetClientRect(meter, &client);
    // The meter needs enough rows for a one-pixel move to be told apart.
    ASSERT_GT(client.bottom, 40) << "a vertical meter some pixels high";
    constexpr COLORREF kMarker = RGB(255, 0, 255);
    const COLORREF bar = ::GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF rest = ::GetSysColor(COLOR_WINDOW);
    const COLORREF frame = ::GetSysColor(COLOR_3DSHADOW);
    // The bar moves inside a one-pixel frame.
    const int inner = client.bottom - 2;
    const BrushOwner marker(::CreateSolidBrush(kMarker));
    ASSERT_TRUE(marker);
    auto pixel = [&](int y) { return ::GetPixel(WindowDcScope(meter).Dc(), client.right / 2, y); };
    // Traced with inner 100. -2000 is position 4000, MulDiv gives 67, so the top is 1 + 100 - 67 =
    // 34. -2000 again moves nothing. -2999 is 3001, MulDiv 50, top 51. -2998 is 3002, still 50 and
    // top 51, so nothing is drawn. -6000 gives top 101. -1000 is 5000, MulDiv 83, top 18.
    struct Step {
        int level;
        bool drawn;
    } steps[] = {{-2000, true}, {-2000, false}, {-2999, true}, {-2998, false}, {-6000, true}, {-1000, true}};
    // The meter starts at -3000, position 3000, so the bar's top row is 1 + inner - inner/2; with
    // inner 100 that is 51.
    int shownTop = 1 + inner - ::MulDiv(3000, inner, 6000);
    for (const Step& step : steps) {
        PumpFor(10);
        ::FillRect(WindowDcScope(meter).Dc(), &client, marker.Get());
        ASSERT_EQ(kMarker, pixel(0)) << "the display reads back what was drawn";
        level = step.level;
        mixer.UpdateMeters();
        const int top = 1 + inner - ::MulDiv(MixerLevels::MeterPosition(step.level), inner, 6000);
        RECT dirty{};
        // UpdateMeters draws at once and leaves nothing invalid for a later paint.
        EXPECT_FALSE(::GetUpdateRect(meter, &dirty, FALSE)) << "nothing left for a paint cycle, " << step.level;
        const int low = std::min(top, shownTop);
        const int high = std::max(top, shownTop);
        EXPECT_EQ(step.drawn, low != high) << step.level;
        // Rows between the old and new top take the bar's colour when the bar grew (its top moved
        // up), and the background colour when it shrank.
        for (int y = low; y < high; ++y) {
            EXPECT_EQ(top < shownTop ? bar : rest, pixel(y)) << step.level << ", row " << y;
        }
        // The rows just outside the span keep the marker, so nothing beyond the change was drawn.
        if (low > 1) {
            EXPECT_EQ(kMarker, pixel(low - 1)) << step.level << ", above the span";
        }
        if (high < 1 + inner) {
            EXPECT_EQ(kMarker, pixel(high)) << step.level << ", below the span";
        }
        shownTop = top;
        EXPECT_EQ(MixerLevels::MeterPosition(step.level),
                  Position(*mixer.OutputStrips()[0], IDC_STRIP_METER_LEFT, PBM_GETPOS))
            << step.level;
    }
    // The window system's own paint shows the whole meter again.
    ::InvalidateRect(meter, nullptr, TRUE);
    ::UpdateWindow(meter);
    // A full paint draws the frame at rows 0 and bottom - 1, and the background at row 1, above
    // the -1000 bar. The bar itself reaches the row just above the bottom frame.
    EXPECT_EQ(frame, pixel(0));
    EXPECT_EQ(rest, pixel(1));
    EXPECT_EQ(bar, pixel(client.bottom - 2));
    EXPECT_EQ(frame, pixel(client.bottom - 1));
}

// ---------------------------------------------------------------------------------------
// The meters while an ASIO host plays through the driver

namespace {

class MixerTestCustom : public AsioCustom {
public:
    explicit MixerTestCustom(std::wstring name) : m_name(std::move(name)) {}
    // Hands the driver the simulator's unique name as its interface name.
    const wchar_t* interfaceName() override { return m_name.c_str(); }

private:
    std::wstring m_name;
};

// The host's output halves: a square wave at a quarter of full scale on output 1,
// silence on output 2, written into the half that each switch hands over.
constexpr long kHostSamples = 64;
// Output buffers by channel and half. They are set after createBuffers and cleared in Close; null
// means there is no buffer to fill.
void* g_hostOutputs[2][2] = {};

void OnHostSwitch(long index, ASIOBool)
{
    // An index outside 0..1 or a missing buffer returns at once, so a switch arriving after Close
    // writes nothing.
    if (index < 0 || index > 1 || g_hostOutputs[0][index] == nullptr || g_hostOutputs[1][index] == nullptr) {
        return;
    }
    for (long i = 0; i < kHostSamples; ++i) {
        // Samples alternate between +0x20000000 and -0x20000000 as 32-bit values, a quarter of
        // full scale.
        const int32_t value = i % 2 == 0 ? 0x20000000 : -0x20000000;
        std::memcpy(static_cast<uint8_t*>(g_hostOutputs[0][index]) + 4 * i, &value, 4);
    }
    // Output 2 gets kHostSamples zero samples of 4 bytes each.
    std::memset(g_hostOutputs[1][index], 0, kHostSamples * 4);
}
void OnHostRate(ASIOSampleRate) {}
long OnHostMessage(long, long, void*, double*)
{
    return 0;
}

// Owns the driver object as a host does: stopped, its buffers given back and released
// when the host closes it (or at the end of the scope).
struct HostedDriver {
    // Stays null until the test takes the interface, so Close then only clears the buffer
    // pointers.
    IASIO* asio = nullptr;
    ~HostedDriver() { Close(); }
    void Close()
    {
        // The results of stop and disposeBuffers are ignored before the reference is released. The
        // buffer pointers are cleared last, even when no driver was held.
        if (asio != nullptr) {
            (void)asio->stop(); // already stopped in a passing run; nothing to report here
            (void)asio->disposeBuffers();
            asio->Release();
            asio = nullptr;
        }
        std::memset(g_hostOutputs, 0, sizeof(g_hostOutputs));
    }
};

} // namespace

// The driver streams a square wave at a quarter of full scale (-12.04 dB) on output 1 and
// silence on output 2; the simulator loops the outputs back to the inputs. An open mixer
// window's meters show exactly that while the host plays, and rest again after it stops.
TEST_F(MixerTest, MetersFollowTheAudioAnAsioHostPlaysThroughTheDriver)
{
    PlugAndConnect("analog=2 spdif=0");
    // The library's server for the simulator: it brings streaming up for the ASIO client.
    OxluneNamedServer server(name);
    ServerLoop serverLoop(server);
    serverLoop.Start();
    // The server has connected to the simulator once ServerConnectionId is nonzero.
    ASSERT_TRUE(PollUntil([this] { return sim.Kernel().ServerConnectionId() != 0; })) << "the server registers";

    FormMixer& mixer = OpenedMixer();
    ASSERT_FALSE(mixer.OutputStrips().empty());
    ASSERT_FALSE(mixer.InputStrips().empty());
    // Analog Out 1/2 and Analog In 1/2 are the first strips, and the simulator loops output 1 back
    // to input 1.
    const FormStereoOutputCtrl& output = *mixer.OutputStrips()[0];
    const FormStereoInputCtrl& input = *mixer.InputStrips()[0];
    ASSERT_EQ(L"Analog Out 1/2", ItemText(output, IDC_STRIP_LABEL));
    ASSERT_EQ(L"Analog In 1/2", ItemText(input, IDC_STRIP_LABEL));
    auto meter = [](HWND strip, int id) { return Position(strip, id, PBM_GETPOS); };
    // Some meter ticks pass first, so both left meters are checked at rest.
    PumpFor(100);
    EXPECT_EQ(0, meter(output, IDC_STRIP_METER_LEFT)) << "at rest before the host plays";
    EXPECT_EQ(0, meter(input, IDC_STRIP_METER_LEFT));

    HostedDriver hosted;
    // Deleted here until its first reference is taken; released through it from then on.
    auto driver = std::make_unique<AsioDriver>(nullptr);
    // The driver gets the simulator's interface name before the interface is taken.
    driver->replaceCustom(std::make_unique<MixerTestCustom>(name));
    void* face = nullptr;
    // innerQueryInterface with the driver's class ID yields the IASIO that hosted then owns.
    ASSERT_EQ(S_OK, driver->innerQueryInterface(CLSID_KuvoAsio, &face));
    (void)driver.release(); // owned by its reference count now
    hosted.asio = static_cast<IASIO*>(face);
    // init is given a null window handle.
    ASSERT_EQ(ASIOTrue, hosted.asio->init(nullptr));
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOFalse;
    // Output 0 must take 32-bit little-endian integers, the format OnHostSwitch writes.
    ASSERT_EQ(ASE_OK, hosted.asio->getChannelInfo(&info));
    ASSERT_EQ(ASIOSTInt32LSB, info.type);
    // Two outputs and then two inputs, channels 0 and 1 of each. createBuffers fills in each
    // entry's two halves.
    ASIOBufferInfo buffers[4] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}, {ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
    // The time-info switch callback is left null.
    ASIOCallbacks callbacks{&OnHostSwitch, &OnHostRate, &OnHostMessage, nullptr};
    ASSERT_EQ(ASE_OK, hosted.asio->createBuffers(buffers, 4, kHostSamples, &callbacks));
    // buffers[0] and [1] are the outputs, so their halves are what OnHostSwitch fills.
    for (int channel = 0; channel < 2; ++channel) {
        for (int half = 0; half < 2; ++half) {
            g_hostOutputs[channel][half] = buffers[channel].buffers[half];
        }
    }
    // Both halves hold the wave before start, so neither half the driver plays first is empty.
    OnHostSwitch(0, ASIOTrue);
    OnHostSwitch(1, ASIOTrue);
    ASSERT_EQ(ASE_OK, hosted.asio->start());

    // Full scale is 0 dB: the tone's meter stands 12.04 dB below the top.
    const int tone = MixerLevels::MeterPosition(-1204);
    EXPECT_TRUE(PumpUntil([&] {
        return meter(output, IDC_STRIP_METER_LEFT) == tone && meter(input, IDC_STRIP_METER_LEFT) == tone;
    })) << "output " << meter(output, IDC_STRIP_METER_LEFT) << ", input " << meter(input, IDC_STRIP_METER_LEFT);
    // The meter's level is exact: -1204 hundredths.
    EXPECT_EQ(-1204, mixer.OutputMeter(0).level);
    EXPECT_EQ(0, meter(output, IDC_STRIP_METER_RIGHT)) << "output 2 plays silence";
    EXPECT_EQ(0, meter(input, IDC_STRIP_METER_RIGHT));

    // The host stops and closes the driver: the device's stream ends.
    ASSERT_EQ(ASE_OK, hosted.asio->stop());
    // Close stops, disposes and releases the driver. The meters must then fall back to 0, and the
    // simulator's state goes into the failure message.
    hosted.Close();
    EXPECT_TRUE(PumpUntil([&] {
        return meter(output, IDC_STRIP_METER_LEFT) == 0 && meter(input, IDC_STRIP_METER_LEFT) == 0;
    })) << "output " << meter(output, IDC_STRIP_METER_LEFT) << ", input " << meter(input, IDC_STRIP_METER_LEFT)
        << "; " << sim.Command("state");
}

// ---------------------------------------------------------------------------------------
// Connection cells and the weight dialog

// The weight dialog among the thread's windows: the one with the weight slider.
BOOL CALLBACK FindWeightDialog(HWND window, LPARAM found)
{
    // Only a visible top-level window of the thread that holds the weight slider counts. Returning
    // FALSE stops EnumThreadWindows at the first one found.
    if (::GetDlgItem(window, IDC_WEIGHT_SLIDER) != nullptr && ::IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// Runs action inside the weight dialog's own modal loop, then closes it.
class WeightDialogDriver {
public:
    // Run must be called before the click that opens the dialog, because that click returns only
    // when the modal dialog ends. A thread timer with no window fires inside the dialog's modal
    // loop.
    static void Run(std::function<void(HWND)> action)
    {
        s_action = std::move(action);
        ::SetTimer(nullptr, 0, 10, &WeightDialogDriver::OnTimer);
    }

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD)
    {
        HWND dialog = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &FindWeightDialog, reinterpret_cast<LPARAM>(&dialog));
        // Until the dialog exists, the timer keeps firing every 10 ms.
        if (dialog == nullptr) {
            return;
        }
        ::KillTimer(nullptr, id);
        // The action is moved out first, so s_action is empty while it runs. OK is pressed after
        // it returns, which ends the modal loop.
        auto action = std::move(s_action);
        action(dialog);
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    static inline std::function<void(HWND)> s_action;
};

TEST_F(MixerTest, AWeightSwitchedOnAndOffAndSet)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    HWND cell = *mixer.Cells()[0];
    HWND weightA = ::GetDlgItem(cell, IDC_WEIGHT_A);
    RequestCounter sets(sim, OXLUNE_IOCTL_SET_CONNECTIONS);
    // Weight A starts off and shows "x".
    ASSERT_EQ(L"x", Text(weightA));

    std::wstring shown;
    bool sliderEnabled = true;
    WeightDialogDriver::Run([&](HWND dialog) {
        // The slider's state is read before the check box is clicked; the click then switches the
        // weight on.
        sliderEnabled = ::IsWindowEnabled(::GetDlgItem(dialog, IDC_WEIGHT_SLIDER)) != FALSE;
        ClickButton(dialog, IDC_WEIGHT_CONNECTED);
        shown = ItemText(dialog, IDC_WEIGHT_VALUE);
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_FALSE(sliderEnabled) << "off: the slider waits for the check box";
    EXPECT_EQ(L"0.00", shown);
    EXPECT_EQ(1, sets.Take());
    EXPECT_EQ(L"0", Text(weightA));
    // "0:0 0:0" is output 0:0 fed from input 0:0, now at 0 dB and on.
    EXPECT_EQ("ok 0 on", sim.Command("mixer-connection KV1 0:0 0:0"));
    {
        // Painted green while connected.
        HDC dc = ::GetDC(cell);
        // WM_CTLCOLORSTATIC for the weight sets the DC's background colour and returns a brush.
        const auto brush = ::SendMessageW(cell, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(weightA));
        EXPECT_EQ(RGB(0, 255, 0), ::GetBkColor(dc));
        EXPECT_NE(0, brush);
        ::ReleaseDC(cell, dc);
    }

    // Set to -0.50 dB with the slider: the cell reads "0", the dialog -0.50.
    WeightDialogDriver::Run([&](HWND dialog) {
        // FaderPosition(-50) is the slider position for -0.50 dB.
        Drag(dialog, IDC_WEIGHT_SLIDER, MixerLevels::FaderPosition(-50));
        shown = ItemText(dialog, IDC_WEIGHT_VALUE);
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_EQ(L"-0.50", shown);
    // The cell shows whole dB, "0", while the dialog keeps hundredths, "-0.50".
    EXPECT_EQ(L"0", Text(weightA));
    EXPECT_EQ(1, sets.Take());
    EXPECT_EQ("ok -50 on", sim.Command("mixer-connection KV1 0:0 0:0"));

    // Switched off: "x" on white, the level kept.
    WeightDialogDriver::Run([&](HWND dialog) { ClickButton(dialog, IDC_WEIGHT_CONNECTED); });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_EQ(L"x", Text(weightA));
    EXPECT_EQ(1, sets.Take());
    // Switching off keeps the level, -50.
    EXPECT_EQ("ok -50 off", sim.Command("mixer-connection KV1 0:0 0:0"));
    HDC dc = ::GetDC(cell);
    ::SendMessageW(cell, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(weightA));
    // An off weight is painted on white.
    EXPECT_EQ(RGB(255, 255, 255), ::GetBkColor(dc));
    ::ReleaseDC(cell, dc);
}

// Home and End move a trackbar to its ends with scroll codes of their own (SB_TOP and
// SB_BOTTOM); the device hears of those moves like of any other, or the bar shows a level
// the device does not have.
TEST_F(MixerTest, HomeAndEndOnTheFadersAndTheWeightSliderReachTheDevice)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    struct Case {
        UINT key;
        const char* level;
        const wchar_t* text;
    } cases[] = {{VK_END, "-6000", L"-60"}, {VK_HOME, "600", L"6"}};
    for (const Case& c : cases) {
        Key(strip, IDC_FADER_LEFT, c.key);
        EXPECT_EQ(c.level, OutputInSim("0:0")) << c.key;
        EXPECT_EQ(c.level, OutputInSim("0:1")) << "linked: " << c.key;
        EXPECT_EQ(c.text, ItemText(strip, IDC_VALUE_RIGHT)) << c.key;
    }

    HWND cell = *mixer.Cells()[0];
    HWND weightA = ::GetDlgItem(cell, IDC_WEIGHT_A);
    std::string afterEnd;
    std::string afterHome;
    std::wstring shown;
    WeightDialogDriver::Run([&](HWND dialog) {
        ClickButton(dialog, IDC_WEIGHT_CONNECTED); // on, at 0 dB
        Key(dialog, IDC_WEIGHT_SLIDER, VK_END);
        // The simulator is read inside the dialog, before OK, so each key's request is seen on its
        // own.
        afterEnd = sim.Command("mixer-connection KV1 0:0 0:0");
        Key(dialog, IDC_WEIGHT_SLIDER, VK_HOME);
        afterHome = sim.Command("mixer-connection KV1 0:0 0:0");
        shown = ItemText(dialog, IDC_WEIGHT_VALUE);
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_EQ("ok -6000 on", afterEnd);
    EXPECT_EQ("ok 600 on", afterHome);
    // The dialog shows hundredths, "6.00", and the cell shows whole dB, "6".
    EXPECT_EQ(L"6.00", shown);
    EXPECT_EQ(L"6", Text(weightA));
}

// A new pin layout (3050) rebuilds the mixer window while a weight dialog runs, and the
// slot of the dialog's weight then holds another connection. The dialog closes with its
// cell, and nothing done in it reaches the device.
TEST_F(MixerTest, AWeightDialogClosesWhenItsWindowIsRebuiltAndChangesNothing)
{
    PlugAndConnect("analog=4 spdif=0");
    FormMixer& mixer = OpenedMixer();
    HWND cell = *mixer.Cells()[0];
    HWND weightA = ::GetDlgItem(cell, IDC_WEIGHT_A);
    // After the rebuild below the first cell's weight A is analog in 3 -> analog out 1.
    const std::string reusedBefore = sim.Command("mixer-connection KV1 0:0 0:2");
    const std::string ownBefore = sim.Command("mixer-connection KV1 0:0 0:0");
    ASSERT_EQ(0u, reusedBefore.rfind("ok ", 0)) << reusedBefore;
    // Counting starts here, so any set sent from the dialog would show.
    RequestCounter sets(sim, OXLUNE_IOCTL_SET_CONNECTIONS);
    bool openAfterRebuild = true;
    WeightDialogDriver::Run([&](HWND dialog) {
        // Inside the dialog, the inputs are reordered so the first input pair is analog 3 and 4,
        // and the window is built again.
        Command("mixer-pins KV1 1 0:2 0:3 0:0 0:1");
        mixer.OnLayoutChanged();
        PumpFor(50);
        openAfterRebuild = ::IsWindow(dialog) && ::IsWindowVisible(dialog);
        // If the dialog survived, it is used as a person would use it, to show whether anything
        // reaches the device.
        if (::IsWindow(dialog)) {
            ClickButton(dialog, IDC_WEIGHT_CONNECTED);
            Drag(dialog, IDC_WEIGHT_SLIDER, MixerLevels::FaderPosition(-1250));
        }
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_FALSE(openAfterRebuild) << "the dialog outlived its cell";
    EXPECT_EQ(0, sets.Take());
    EXPECT_EQ(reusedBefore, sim.Command("mixer-connection KV1 0:0 0:2"));
    EXPECT_EQ(ownBefore, sim.Command("mixer-connection KV1 0:0 0:0"));
    ASSERT_FALSE(mixer.Cells().empty());
    // The rebuilt first cell shows what the driver has for 0:0 fed from 0:2: "0" when that
    // connection is on, "x" when it is off.
    EXPECT_EQ(reusedBefore.find(" on") != std::string::npos ? L"0" : L"x", ItemText(*mixer.Cells()[0], IDC_WEIGHT_A))
        << "the rebuilt window shows the driver's weights";
}

TEST(MixerWeightText, HundredthsWithTheSign)
{
    struct Case {
        int level;
        const wchar_t* text;
    } cases[] = {{-1250, L"-12.50"}, {600, L"6.00"}, {-50, L"-0.50"}, {0, L"0.00"}, {-6000, L"-60.00"}, {7, L"0.07"}};
    for (const Case& c : cases) {
        wchar_t text[16] = {};
        FormWeightCtrl::FormatLevel(text, c.level);
        EXPECT_EQ(std::wstring(c.text), text) << c.level;
    }
}

// ---------------------------------------------------------------------------------------
// The mouse wheel

TEST(MixerLevelWheel, NotchesPartsOfNotchesAndTheSystemSetting)
{
    struct Turn {
        int delta;
        bool ctrl;
        int change; // hundredths of a dB
    };
    struct Case {
        const char* what;
        UINT lines;
        std::vector<Turn> turns;
    } cases[] = {
        {"a notch is 1 dB", 3, {{120, false, 100}, {-120, false, -100}, {360, false, 300}}},
        {"with Ctrl 0.1 dB", 3, {{120, true, 10}, {-240, true, -20}}},
        {"parts of a notch add up", 3, {{40, false, 0}, {40, false, 0}, {40, false, 100}, {40, false, 0}}},
        {"the rest waits for the next part", 3, {{100, false, 0}, {100, false, 100}, {40, false, 100}}},
        {"a turn back starts from nothing", 3, {{60, false, 0}, {-60, false, 0}, {-60, false, -100}}},
        {"another step starts from nothing", 3, {{60, false, 0}, {60, true, 0}, {60, true, 10}}},
        {"the wheel turned off", 0, {{120, false, 0}, {120, true, 0}}},
        {"a screen at a time is a page", WHEEL_PAGESCROLL, {{120, false, 600}, {-120, true, -10}}},
        {"more lines are still one step", 10, {{120, false, 100}}},
    };
    // Traced on the cases. 120 is one notch: 1 dB, or 0.1 dB with Ctrl. Three turns of 40 complete
    // a notch on the third. 100 + 100 is one notch with 80 left, and 80 + 40 completes the next.
    // Reversing direction or switching between plain and Ctrl drops what was kept. 0 lines turns
    // the wheel off, WHEEL_PAGESCROLL makes a notch 6 dB, and 10 lines is still 1 dB.
    for (const Case& c : cases) {
        // A fresh wheel for each case, so no part of a notch carries over.
        LevelWheel wheel;
        for (size_t i = 0; i < c.turns.size(); ++i) {
            EXPECT_EQ(c.turns[i].change, wheel.Turn(c.turns[i].delta, c.turns[i].ctrl, c.lines)) << c.what << ", turn " << i;
        }
    }
}

// The wheel over a fader or a weight, as the message loop hands it to the mixer window.
TEST_F(MixerTest, TheWheelMovesTheLevelUnderThePointer)
{
    // The test needs an ordinary lines setting, since 0 or page mode would change the expected
    // steps.
    const UINT lines = LevelWheel::SystemScrollLines();
    ASSERT_TRUE(lines != 0 && lines != WHEEL_PAGESCROLL) << "the prefix's wheel setting is not the default kind";
    PlugAndConnect("analog=4 spdif=0");
    Command("mixer-output KV1 0 0 -1000");
    Command("mixer-output KV1 0 1 -1000");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    auto wheel = [&](HWND over, int delta, bool ctrl) {
        RECT rect{};
        ::GetWindowRect(over, &rect);
        MSG message{};
        // The message goes to the focused window when there is one. lParam holds the screen point
        // at the middle of the target.
        message.hwnd = ::GetFocus() != nullptr ? ::GetFocus() : over;
        message.message = WM_MOUSEWHEEL;
        // The signed delta is cast to WORD for the high word, so negative turns arrive as
        // negative.
        message.wParam = MAKEWPARAM(ctrl ? MK_CONTROL : 0, static_cast<WORD>(static_cast<short>(delta)));
        message.lParam = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        EXPECT_TRUE(mixer.PreTranslateMessage(message)) << "the trackbar's own wheel would move 3 dB";
        PumpFor(5);
    };
    HWND fader = ::GetDlgItem(strip, IDC_FADER_RIGHT);
    struct Case {
        const char* what;
        int delta;
        bool ctrl;
        const char* level; // both outputs: the pair is linked
        const wchar_t* text;
    } cases[] = {
        {"a notch up", 120, false, "-900", L"-9"},
        {"two notches down with Ctrl", -240, true, "-920", L"-9"},
        {"a third of a notch", 40, false, "-920", L"-9"},
        {"two thirds", 40, false, "-920", L"-9"},
        {"the notch complete", 40, false, "-820", L"-8"},
        {"never above +6 dB", 120 * 20, false, "600", L"6"},
    };
    // Traced from -10 dB. A notch up gives -900. -240 with Ctrl is -0.2 dB, -920, still shown
    // "-9". Two thirds of a notch wait. The third third completes it, -820, shown "-8". Twenty
    // notches stop at +6 dB.
    for (const Case& c : cases) {
        wheel(fader, c.delta, c.ctrl);
        EXPECT_EQ(c.level, OutputInSim("0:0")) << c.what;
        EXPECT_EQ(c.level, OutputInSim("0:1")) << c.what;
        EXPECT_EQ(c.text, ItemText(strip, IDC_VALUE_LEFT)) << c.what;
    }

    // A weight that is off stays off; one that is on moves.
    HWND cell = *mixer.Cells()[0];
    HWND weightA = ::GetDlgItem(cell, IDC_WEIGHT_A);
    // Weight A of the first cell is off at the start.
    const std::string off = sim.Command("mixer-connection KV1 0:0 0:0");
    ASSERT_NE(std::string::npos, off.find(" off")) << off;
    wheel(weightA, 120, false);
    EXPECT_EQ(off, sim.Command("mixer-connection KV1 0:0 0:0"));
    EXPECT_EQ(L"x", Text(weightA));
    // The weight is switched on at -10 dB outside the panel and then read into the window.
    Command("mixer-connect KV1 0:0 0:0 -1000 on");
    mixer.RefreshConnections();
    wheel(weightA, -120, false);
    EXPECT_EQ("ok -1100 on", sim.Command("mixer-connection KV1 0:0 0:0"));
    EXPECT_EQ(L"-11", Text(weightA));

    // The weight dialog's slider: Ctrl and a notch up from 0 dB.
    std::string afterWheel;
    std::wstring shown;
    WeightDialogDriver::Run([&](HWND dialog) {
        HWND slider = ::GetDlgItem(dialog, IDC_WEIGHT_SLIDER);
        ::SendMessageW(slider, WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, 120), 0);
        afterWheel = sim.Command("mixer-connection KV1 0:0 0:0");
        shown = ItemText(dialog, IDC_WEIGHT_VALUE);
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weightA));
    EXPECT_EQ("ok -1090 on", afterWheel);
    EXPECT_EQ(L"-10.90", shown);
}

// ---------------------------------------------------------------------------------------
// Double-click to 0 dB

TEST(MixerPressPair, TwoPressesCloseInTimeAndPlaceOnOneWindow)
{
    // Two distinct handle values for the same-window check.
    HWND a = reinterpret_cast<HWND>(0x10);
    HWND b = reinterpret_cast<HWND>(0x20);
    // With a 4 x 4 box, a second press 1 and 2 pixels away pairs, but one 3 pixels away does not.
    const SIZE box{4, 4};
    struct Press {
        HWND window;
        POINT point;
        DWORD time;
        bool pair;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    } cases[] = {
        {"a pair", {{a, {5, 5}, 1000, false}, {a, {6, 7}, 1500, true}}},
        {"too slow", {{a, {5, 5}, 1000, false}, {a, {5, 5}, 1501, false}}},
        {"too far", {{a, {5, 5}, 1000, false}, {a, {8, 5}, 1010, false}}},
        {"another window", {{a, {5, 5}, 1000, false}, {b, {5, 5}, 1010, false}}},
        {"a third press starts anew", {{a, {5, 5}, 1000, false}, {a, {5, 5}, 1010, true}, {a, {5, 5}, 1020, false}}},
        {"a slow press starts the next pair", {{a, {5, 5}, 1000, false}, {a, {5, 5}, 2000, false}, {a, {5, 5}, 2100, true}}},
        {"the tick count wraps", {{a, {5, 5}, 0xFFFFFF00u, false}, {a, {5, 5}, 0x10, true}}},
    };
    // Traced with a 500 ms limit. Presses 500 ms apart pair and 501 ms do not. A pair is used up,
    // so a third press starts anew. A press too late starts the next pair itself. 0x10 -
    // 0xFFFFFF00 wraps to 0x110, 272 ms, which pairs.
    for (const Case& c : cases) {
        PressPair presses;
        for (size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            EXPECT_EQ(p.pair, presses.Press(p.window, p.point, p.time, 500, box)) << c.what << ", press " << i;
        }
    }
}

TEST_F(MixerTest, ADoubleClickOnAFaderReturnsItToZeroDecibels)
{
    PlugAndConnect("analog=4 spdif=0");
    Command("mixer-output KV1 0 0 -1000");
    Command("mixer-output KV1 0 1 -1000");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    HWND fader = ::GetDlgItem(strip, IDC_FADER_LEFT);
    RECT rect{};
    ::GetClientRect(fader, &rect);
    MSG press{};
    press.hwnd = fader;
    press.wParam = MK_LBUTTON;
    // The press is near the bottom of the fader, so the first one pages the thumb down towards it.
    press.lParam = MAKELPARAM(rect.right / 2, rect.bottom - 2);
    press.time = ::GetTickCount();
    // The first press goes on to the trackbar (a page towards the pointer), the second
    // is the double-click's and sets both (linked) to 0 dB.
    press.message = WM_LBUTTONDOWN;
    (void)mixer.PreTranslateMessage(press); // handed on to the trackbar
    ::SendMessageW(fader, WM_LBUTTONUP, 0, press.lParam);
    // 50 ms later at the same point, inside both the time and the box.
    press.time += 50;
    // PreTranslateMessage takes the second press and sets both linked sides to 0 dB.
    EXPECT_TRUE(mixer.PreTranslateMessage(press));
    EXPECT_EQ("0", OutputInSim("0:0"));
    EXPECT_EQ("0", OutputInSim("0:1"));
    EXPECT_EQ(L"0", ItemText(strip, IDC_VALUE_LEFT));

    // A class that does ask for double-clicks sends the message itself; a muted pair stays.
    Command("mixer-output KV1 0 0 -1000 mute");
    Command("mixer-output KV1 0 1 -1000 mute");
    mixer.RefreshOutputControls();
    // WM_LBUTTONDBLCLK is taken as well, but a muted pair keeps its level.
    press.message = WM_LBUTTONDBLCLK;
    EXPECT_TRUE(mixer.PreTranslateMessage(press));
    EXPECT_EQ("-1000 mute", OutputInSim("0:0"));
    Command("mixer-output KV1 0 0 -1000");
    Command("mixer-output KV1 0 1 -1000");
    mixer.RefreshOutputControls();
    // Once unmuted, the same message sets 0 dB on both sides.
    EXPECT_TRUE(mixer.PreTranslateMessage(press));
    EXPECT_EQ("0", OutputInSim("0:0"));
    EXPECT_EQ("0", OutputInSim("0:1"));
}

// ---------------------------------------------------------------------------------------
// Typed levels

TEST(MixerTypedLevel, DecibelsAsPeopleTypeThemAndWhatIsRefused)
{
    using TypedLevel::Result;
    struct Case {
        const wchar_t* text;
        Result result;
        int16_t level; // for Ok
    } cases[] = {
        {L"-6.5", Result::Ok, -650},        {L" +3 ", Result::Ok, 300},        {L"0", Result::Ok, 0},
        {L"-12,25", Result::Ok, -1225},     {L"6", Result::Ok, 600},           {L"-60", Result::Ok, -6000},
        {L"-6 dB", Result::Ok, -600},       {L"-6.505", Result::Ok, -651},     {L".5", Result::Ok, 50},
        {L"6.01", Result::OutOfRange, 0},   {L"-60.01", Result::OutOfRange, 0},
        {L"99999999999999999999", Result::OutOfRange, 0},
        {L"", Result::NotANumber, 0},       {L"abc", Result::NotANumber, 0},   {L"-", Result::NotANumber, 0},
        {L"1e3", Result::NotANumber, 0},    {L"--5", Result::NotANumber, 0},   {L"5 5", Result::NotANumber, 0},
        {L".", Result::NotANumber, 0},      {L"6..0", Result::NotANumber, 0},  {L"dB", Result::NotANumber, 0},
    };
    // Traced on the cases. Spaces, a plus sign, a comma as the point and a trailing "dB" are
    // accepted. -6.505 rounds to -651, away from zero. The ends -6000 and 600 are inclusive, so
    // 6.01 and -60.01 are out of range, as is a number too long for any level. An exponent, a
    // doubled sign or point, an inner space, or no digits is not a number.
    for (const Case& c : cases) {
        // 1234 marks an untouched level; a refusal must leave it unchanged.
        int16_t level = 1234;
        EXPECT_EQ(c.result, TypedLevel::Parse(c.text, -6000, 600, &level)) << c.text;
        EXPECT_EQ(c.result == Result::Ok ? c.level : 1234, level) << c.text << ": a refusal changes nothing";
    }
}

// Types each text into the typed-level dialog and presses OK, noting what the dialog says
// under the box while it stays open; Cancel when the texts are used up.
class TypedLevelDriver {
public:
    // Called before the action that opens the dialog, as with the weight dialog. It clears what
    // the previous run noted.
    static void Run(std::vector<std::wstring> texts)
    {
        s_texts = std::move(texts);
        s_refusals.clear();
        s_caption.clear();
        s_timer = ::SetTimer(nullptr, 0, 10, &TypedLevelDriver::OnTimer);
    }
    // For a step that must open no dialog.
    static void Stop() { ::KillTimer(nullptr, s_timer); }
    static inline std::vector<std::wstring> s_refusals;
    static inline std::wstring s_caption;

private:
    static BOOL CALLBACK Find(HWND window, LPARAM found)
    {
        // The dialog is found by its edit box; visibility is not checked.
        if (::GetDlgItem(window, IDC_TYPED_LEVEL_EDIT) != nullptr) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD)
    {
        HWND dialog = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&dialog));
        if (dialog == nullptr) {
            return;
        }
        ::KillTimer(nullptr, id);
        // The caption is kept; an empty caption means the dialog never appeared.
        s_caption = Text(dialog);
        // The texts are tried in order. When all of them are refused, the dialog is cancelled.
        for (const std::wstring& text : s_texts) {
            ::SetDlgItemTextW(dialog, IDC_TYPED_LEVEL_EDIT, text.c_str());
            ::SetDlgItemTextW(dialog, IDC_TYPED_LEVEL_REFUSAL, L"");
            ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            // The refusal text was emptied before OK, so any text now is the dialog's answer to
            // this attempt. An empty one means the level was taken and the dialog ended.
            const std::wstring refusal = ItemText(dialog, IDC_TYPED_LEVEL_REFUSAL);
            if (refusal.empty()) {
                return; // taken: the dialog ends
            }
            s_refusals.push_back(refusal);
        }
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    static inline std::vector<std::wstring> s_texts;
    static inline UINT_PTR s_timer = 0;
};

TEST_F(MixerTest, ALevelTypedForAFaderOrAWeight)
{
    PlugAndConnect("analog=4 spdif=0");
    Command("mixer-output KV1 0 0 -1000");
    Command("mixer-output KV1 0 1 -1000");
    Command("mixer-connect KV1 0:0 0:0 -1000 on");
    FormMixer& mixer = OpenedMixer();
    HWND strip = *mixer.OutputStrips()[0];
    HWND fader = ::GetDlgItem(strip, IDC_FADER_LEFT);
    HWND weightA = ::GetDlgItem(*mixer.Cells()[0], IDC_WEIGHT_A);
    MSG f2{};
    // F2 arrives as a key-down aimed at the fader.
    f2.message = WM_KEYDOWN;
    f2.wParam = VK_F2;

    // From the keyboard: F2 on the focused fader. Bad texts are refused and change nothing.
    ::SetFocus(fader);
    // The fader has the focus and is also the message's target.
    f2.hwnd = fader;
    // "abc" is refused as not a number and "7" as above +6 dB. "-6.5" is taken and sets -650 on
    // both linked sides.
    TypedLevelDriver::Run({L"abc", L"7", L"-6.5"});
    EXPECT_TRUE(mixer.PreTranslateMessage(f2));
    // The caption names the strip and the side.
    EXPECT_EQ(L"Analog Out 1/2, left level", TypedLevelDriver::s_caption);
    EXPECT_EQ((std::vector<std::wstring>{L"That is not a number.", L"The level must be from -60 to 6 dB."}),
              TypedLevelDriver::s_refusals);
    EXPECT_EQ("-650", OutputInSim("0:0"));
    EXPECT_EQ("-650", OutputInSim("0:1")) << "linked";

    // Refused and cancelled: the level stays.
    TypedLevelDriver::Run({L"-61"});
    // "-61" is refused and the dialog is then cancelled, so the level stays.
    EXPECT_TRUE(mixer.PreTranslateMessage(f2));
    EXPECT_EQ("-650", OutputInSim("0:0"));

    // From the mouse: a right-click on a weight that is on.
    MSG right{};
    // A right-button release on the weight's own window, for a weight that is on.
    right.hwnd = weightA;
    right.message = WM_RBUTTONUP;
    TypedLevelDriver::Run({L"-3.25"});
    EXPECT_TRUE(mixer.PreTranslateMessage(right));
    EXPECT_EQ("ok -325 on", sim.Command("mixer-connection KV1 0:0 0:0"));
    EXPECT_EQ(L"-3", Text(weightA));

    // A weight that is off opens nothing: it is switched on in its own dialog.
    Command("mixer-connect KV1 0:0 0:0 -325 off");
    mixer.RefreshConnections();
    // Texts are ready in case a dialog opens anyway. Stop then kills the timer, and the empty
    // caption shows that none appeared.
    TypedLevelDriver::Run({L"-1"});
    (void)mixer.PreTranslateMessage(right); // the dialog's own handling of the click
    PumpFor(50);
    TypedLevelDriver::Stop();
    EXPECT_EQ(L"", TypedLevelDriver::s_caption) << "a dialog opened";
    EXPECT_EQ("ok -325 off", sim.Command("mixer-connection KV1 0:0 0:0"));
}

// ---------------------------------------------------------------------------------------
// Echo effect page

class PluginTest : public MixerTest {
protected:
    // Creates the page on the host, sizes it to the host and shows it.
    void Open(FormPlugin& page)
    {
        ASSERT_NE(nullptr, page.Create(host.Get()));
        host.Fit(page.GetPageWindow());
        page.Show();
    }
    static std::vector<std::wstring> Pairs(HWND page)
    {
        HWND list = ::GetDlgItem(page, IDC_PLUGIN_CHANNEL);
        std::vector<std::wstring> texts;
        const auto count = static_cast<int>(::SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[64] = {};
            ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            // Each entry is read as "text=data". The data is the zero-based first channel of the
            // pair: "Channel 03/04=2".
            const auto data = ::SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
            texts.push_back(std::wstring(text) + L"=" + std::to_wstring(data));
        }
        return texts;
    }
};

TEST_F(PluginTest, ChannelPairsByTheReportedCountNeverMoreThanABlockAddresses)
{
    struct Case {
        uint32_t reported;
        size_t pairs;
        std::wstring first;
        std::wstring last;
    };
    // Traced on the cases. 4 channels make 2 pairs. 1 or 0 make none, since a lone channel forms
    // no pair. 5 make 2 pairs. The largest count stops at 32 pairs, ending at "Channel 63/64" with
    // data 62.
    const Case cases[] = {
        {4, 2, L"Channel 01/02=0", L"Channel 03/04=2"},
        {1, 0, L"", L""},
        {0, 0, L"", L""},
        {5, 2, L"Channel 01/02=0", L"Channel 03/04=2"},
        {0xFFFFFFFF, 32, L"Channel 01/02=0", L"Channel 63/64=62"},
    };
    PlugAndConnect("analog=4 spdif=0");
    for (const Case& c : cases) {
        // A new page for each count, so each one reads the count afresh.
        Command("echo-channels KV1 " + std::to_string(c.reported));
        FormPlugin page(client, host.Get(), OxluneDeviceKey{key0, key1});
        Open(page);
        const std::vector<std::wstring> pairs = Pairs(page.GetPageWindow());
        ASSERT_EQ(c.pairs, pairs.size()) << c.reported;
        if (!pairs.empty()) {
            EXPECT_EQ(c.first, pairs.front());
            EXPECT_EQ(c.last, pairs.back());
        }
    }
}

TEST_F(PluginTest, DelayAndAmplificationWithTheLargestValueAtTheTop)
{
    PlugAndConnect("analog=4 spdif=0");
    FormPlugin page(client, host.Get(), OxluneDeviceKey{key0, key1});
    Open(page);
    HWND window = page.GetPageWindow();
    // The delay maximum is 500, and the bar's top is position 0, so delay = 500 - position. The
    // starting delay of 0 sits at position 500.
    EXPECT_EQ(500u, page.DelayMaximum());
    EXPECT_EQ(500, Position(window, IDC_PLUGIN_DELAY, TBM_GETRANGEMAX));
    EXPECT_EQ(L"0 ms", ItemText(window, IDC_PLUGIN_DELAY_TEXT));
    EXPECT_EQ(500, Position(window, IDC_PLUGIN_DELAY, TBM_GETPOS));

    // Second pair; the delay trackbar to the top sets both its channels to the maximum.
    ::SendDlgItemMessageW(window, IDC_PLUGIN_CHANNEL, CB_SETCURSEL, 1, 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_PLUGIN_CHANNEL, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_PLUGIN_CHANNEL)));
    // The second pair is channels 2 and 3. Dragging the delay to position 0 sets both to 500 ms
    // and leaves channel 1 at 0.
    Drag(window, IDC_PLUGIN_DELAY, 0);
    EXPECT_EQ("ok delay=500 amplification=0", sim.Command("echo KV1 2"));
    EXPECT_EQ("ok delay=500 amplification=0", sim.Command("echo KV1 3"));
    EXPECT_EQ("ok delay=0 amplification=0", sim.Command("echo KV1 1"));
    EXPECT_EQ(L"500 ms", ItemText(window, IDC_PLUGIN_DELAY_TEXT));

    struct Case {
        int position;
        const wchar_t* text;
        const char* sim;
    } cases[] = {{0, L"1.00", "ok delay=500 amplification=1000"},
                 {500, L"0.50", "ok delay=500 amplification=500"},
                 {993, L"0.00", "ok delay=500 amplification=7"}};
    for (const Case& c : cases) {
        Drag(window, IDC_PLUGIN_AMP, c.position);
        EXPECT_EQ(c.text, ItemText(window, IDC_PLUGIN_AMP_TEXT));
        EXPECT_EQ(c.sim, sim.Command("echo KV1 2"));
        // The bar stays at the position it was dragged to.
        EXPECT_EQ(c.position, Position(window, IDC_PLUGIN_AMP, TBM_GETPOS));
    }
}

TEST_F(PluginTest, HomeAndEndSetTheLargestAndTheSmallestValue)
{
    PlugAndConnect("analog=4 spdif=0");
    FormPlugin page(client, host.Get(), OxluneDeviceKey{key0, key1});
    Open(page);
    HWND window = page.GetPageWindow();
    struct Case {
        int bar;
        UINT key;
        const char* sim;
        int textId;
        const wchar_t* text;
    } cases[] = {
        {IDC_PLUGIN_DELAY, VK_HOME, "ok delay=500 amplification=0", IDC_PLUGIN_DELAY_TEXT, L"500 ms"},
        {IDC_PLUGIN_AMP, VK_HOME, "ok delay=500 amplification=1000", IDC_PLUGIN_AMP_TEXT, L"1.00"},
        {IDC_PLUGIN_DELAY, VK_END, "ok delay=0 amplification=1000", IDC_PLUGIN_DELAY_TEXT, L"0 ms"},
        {IDC_PLUGIN_AMP, VK_END, "ok delay=0 amplification=0", IDC_PLUGIN_AMP_TEXT, L"0.00"},
    };
    // Home takes a bar to its top, the largest value, and End to its bottom, the smallest. Channel
    // 1 belongs to the first pair, the one selected.
    for (const Case& c : cases) {
        Key(window, c.bar, c.key);
        EXPECT_EQ(c.sim, sim.Command("echo KV1 1")) << c.bar << " " << c.key;
        EXPECT_EQ(c.text, ItemText(window, c.textId)) << c.bar << " " << c.key;
    }
}

TEST_F(PluginTest, AFailingMaximumGivesZeroToOneHundredWithTicksEveryTen)
{
    PlugAndConnect("analog=4 spdif=0");
    Command("fail-next " + std::to_string(OXLUNE_IOCTL_GET_EFFECT_PARAMETERS) + " 0xE0000005 1");
    FormPlugin page(client, host.Get(), OxluneDeviceKey{key0, key1});
    Open(page);
    HWND window = page.GetPageWindow();
    // When the parameter read fails, the delay bar falls back to 0..100.
    EXPECT_EQ(100, Position(window, IDC_PLUGIN_DELAY, TBM_GETRANGEMAX));
    // TBM_GETNUMTICS, checked next, includes the two end ticks, so subtracting 2 leaves the 9
    // ticks at 10 through 90.
    EXPECT_EQ(0, Position(window, IDC_PLUGIN_DELAY, TBM_GETRANGEMIN));
    // Ticks every 10 between the ends: 9 of them.
    EXPECT_EQ(9, Position(window, IDC_PLUGIN_DELAY, TBM_GETNUMTICS) - 2);
}

} // namespace

namespace {

// Tells the picture taker outside (it watches the folder) that the screen shows what the
// picture NAME is of, and keeps the windows painting while it takes it.
bool PictureReady(const std::wstring& folder, const std::wstring& name)
{
    // An empty NAME.ready file in the folder is the signal. The function returns false only when
    // that file cannot be created.
    FILE* out = _wfopen((folder + L"\\" + name + L".ready").c_str(), L"wb");
    if (out == nullptr) {
        return false;
    }
    std::fclose(out);
    // 2.5 s of pumping keeps the windows painting while the picture is taken.
    PumpFor(2500);
    return true;
}

// Not a check: the windows on the screen for a person to look at, announced in the folder
// KUVO_MIXER_PICTURES (run by hand with --gtest_also_run_disabled_tests).
TEST_F(MixerTest, DISABLED_Pictures)
{
    wchar_t folder[MAX_PATH] = {};
    // Without the folder variable, the run stops here.
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"KUVO_MIXER_PICTURES", folder, MAX_PATH));
    // 8 analog and 2 S/PDIF channels, the running state, one muted output and two weights on, so
    // the pictures show each of those states.
    PlugAndConnect("analog=8 spdif=2");
    Command("set-state 4");
    Command("mixer-output KV1 0 2 -1250 mute");
    Command("mixer-connect KV1 0:0 0:0 -350 on");
    Command("mixer-connect KV1 1:1 1:0 0 on");
    FormMixer& inputs = OpenedMixer(FormMixer::kHardwareInputs);
    FormMixer& outputs = OpenedMixer(FormMixer::kSoftwareOutputs);
    ::SetWindowPos(inputs, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::SetWindowPos(outputs, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::SetForegroundWindow(inputs);
    PumpFor(400);
    EXPECT_TRUE(PictureReady(folder, L"mixer-inputs-1"));
    EXPECT_TRUE(PictureReady(folder, L"mixer-inputs-2"));
    ::SetForegroundWindow(outputs);
    ::SetWindowPos(outputs, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    PumpFor(300);
    EXPECT_TRUE(PictureReady(folder, L"mixer-outputs"));
    // The inputs window is closed before the weight dialog's picture.
    inputs.SendMessage(WM_CLOSE);
    PumpFor(50);

    HWND cell = *outputs.Cells()[0];
    // The action only waits and announces; the driver presses OK after it returns.
    WeightDialogDriver::Run([&](HWND) {
        PumpFor(200);
        PictureReady(folder, L"weight");
    });
    ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(cell, IDC_WEIGHT_A)));
    outputs.SendMessage(WM_CLOSE);

    FormPlugin page(client, host.Get(), OxluneDeviceKey{key0, key1});
    ASSERT_NE(nullptr, page.Create(host.Get()));
    host.Fit(page.GetPageWindow());
    page.Show();
    Command("echo-channels KV1 8");
    // Refresh reads the new channel count into the page that is already shown.
    page.Refresh();
    PumpFor(200);
    EXPECT_TRUE(PictureReady(folder, L"echo"));
}

} // namespace
