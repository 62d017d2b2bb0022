/*
 * Builds and runs one device's mixer window. When it opens, it asks the driver for the output pins
 * and, depending on the type, the hardware-input or software-output pins, then lays out a stereo
 * input strip per input pair down the left, a cell of four weights for each input pair and shown
 * output pair, and a stereo output strip under each shown column. All that a build creates lives
 * in m_built, so clearing is one reset followed by dropping the two driver registrations; opening,
 * a layout or DPI change and closing all go through ClearMixer and then, except on closing,
 * BuildMixer. Refreshes fill the build's entry arrays with one driver request each, and a timer
 * reads the meters. PreTranslateMessage, called from the message loop, sends wheel, F2,
 * right-click and double-click to the strips and cells before the dialog manager handles keys.
 */
#include "controlpanel/mixer/FormMixer.h"

#include "controlpanel/FormPresets.h"
#include "controlpanel/mixer/FormTypedLevel.h"
#include "winsupport/WnText.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {
// Used both for SetBkColor and for the brush returned to header statics, so the text background
// and the rest of the header match.
constexpr COLORREF kHeaderColour = RGB(255, 255, 0);

// Points hold channels counted from 0 and labels count from 1: channels 0 and 1 of an analog input
// give "Analog In 1/2".
std::wstring PairLabel(const wchar_t* format, const OxluneMixerPoint& left, const OxluneMixerPoint& right)
{
    wchar_t text[40] = {};
    FormatText(text, format, left.channel + 1u, right.channel + 1u);
    return text;
}
} // namespace

FormMixer::FormMixer(OxluneCplClient& driver, const OxluneDeviceKey& key, uint32_t type)
    : m_driver(driver), m_key(key), m_type(type), m_headerBrush(::CreateSolidBrush(kHeaderColour))
{
}

FormMixer::~FormMixer()
{
    // The timer and the children go while the window still stands; the base then destroys it.
    ClearMixer();
}

const FormMixer::Build& FormMixer::Built() const
{
    // With no build, a static empty Build answers, so the count accessors read 0 and the vectors
    // are empty without a null check.
    static const Build kNone;
    return m_built ? *m_built : kNone;
}

std::wstring FormMixer::InputChannelLabel(const OxluneMixerPoint& point)
{
    // The pair's label for the channel alone: "Analog In 1/1" less its second number.
    std::wstring label = InputLabel(point, point);
    // For "unknown" there is no '/', rfind gives npos, and substr(0, npos) keeps the whole label.
    return label.substr(0, label.rfind(L'/'));
}

std::wstring FormMixer::OutputChannelLabel(const OxluneMixerPoint& point)
{
    std::wstring label = OutputLabel(point, point);
    return label.substr(0, label.rfind(L'/'));
}

std::wstring FormMixer::InputLabel(const OxluneMixerPoint& left, const OxluneMixerPoint& right)
{
    // Only the left point's kind picks the format; the right point supplies only the second
    // number.
    switch (left.kind) {
    case OXLUNE_POINT_ANALOG:
        return PairLabel(L"Analog In %u/%u", left, right);
    case OXLUNE_POINT_SPDIF:
        return PairLabel(L"SPDIF In %u/%u", left, right);
    case OXLUNE_POINT_PLAYBACK:
        return PairLabel(L"Out %u/%u", left, right);
    case OXLUNE_POINT_SPDIF_PLAYBACK:
        return PairLabel(L"SPDIF %u/%u", left, right);
    case OXLUNE_POINT_VIRTUAL_INPUT:
        return PairLabel(L"Virtual In %u/%u", left, right);
    default:
        return L"unknown";
    }
}

std::wstring FormMixer::OutputLabel(const OxluneMixerPoint& left, const OxluneMixerPoint& right)
{
    // Output pairs of the two playback kinds fall to "unknown" here, unlike in InputLabel.
    switch (left.kind) {
    case OXLUNE_POINT_ANALOG:
        return PairLabel(L"Analog Out %u/%u", left, right);
    case OXLUNE_POINT_SPDIF:
        return PairLabel(L"SPDIF Out %u/%u", left, right);
    case OXLUNE_POINT_VIRTUAL_INPUT:
        return PairLabel(L"Virtual In %u/%u", left, right);
    default:
        return L"unknown";
    }
}

void FormMixer::OpenMixer()
{
    // The window is created on first open, under the owner given to SetOwner; with no owner, or if
    // creation fails, nothing opens.
    if (m_hWnd == nullptr && (m_owner == nullptr || Create(m_owner) == nullptr)) {
        return;
    }
    // An open window is left as it is rather than rebuilt, so a second open keeps its focus and
    // contents.
    if (IsWindowVisible()) {
        return;
    }
    // Clearing first also disconnects both registrations, so BuildMixer connects them again under
    // the client's current name.
    ClearMixer();
    BuildMixer();
    ShowWindow(SW_SHOW);
    FocusFirstControl();
}

void FormMixer::FocusFirstControl()
{
    // The window was built after its dialog chose a focus: the first fader or cell now.
    if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE); first != nullptr) {
        // An lParam of TRUE makes wParam the handle to focus rather than a next/previous flag, and
        // lets the dialog manager update its default-button state.
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

bool FormMixer::PreTranslateMessage(MSG& message)
{
    // Messages for other windows return false and go on to the loop's other filters.
    if (m_hWnd == nullptr || message.hwnd == nullptr || !IsWindowVisible() ||
        (message.hwnd != m_hWnd && !::IsChild(m_hWnd, message.hwnd))) {
        return false;
    }
    if (message.message == WM_MOUSEWHEEL) {
        // The trackbars' own wheel moves three 1 dB lines a notch; the mixer's levels
        // take the wheel by their own steps instead.
        OnWheel(message);
        return true;
    }
    // F2 on a fader or a weight, or a right-click on it: type its level.
    if ((message.message == WM_KEYDOWN && message.wParam == VK_F2 && TypeLevel(::GetFocus())) ||
        (message.message == WM_RBUTTONUP && TypeLevel(message.hwnd))) {
        return true;
    }
    // IsDoubleClick runs before the build check so every press is still recorded. Only
    // output-strip faders are zeroed this way.
    if ((message.message == WM_LBUTTONDOWN || message.message == WM_LBUTTONDBLCLK) && IsDoubleClick(message) &&
        m_built) {
        for (const auto& strip : m_built->outputStrips) {
            if (strip->ZeroFader(message.hwnd)) {
                return true;
            }
        }
    }
    // IsDialogMessageW dispatches the message itself when it handles it, so true tells the loop
    // not to dispatch it again.
    return ::IsDialogMessageW(m_hWnd, &message) != FALSE;
}

bool FormMixer::TypeLevel(HWND control)
{
    if (control == nullptr || !m_built) {
        return false;
    }
    int16_t level = 0;
    std::wstring subject;
    bool found = false;
    for (const auto& strip : m_built->outputStrips) {
        // The `||` stops asking once one strip or cell has claimed the control, so level and
        // subject stay those of the first match.
        found = found || strip->FaderLevelOf(control, &level, &subject);
    }
    for (const auto& cell : m_built->cells) {
        found = found || cell->WeightLevelOf(control, &level, &subject);
    }
    if (!found) {
        return false;
    }
    FormTypedLevel dialog(subject, level);
    // Cancel still returns true, so the F2 or right-click is consumed and not passed on.
    if (dialog.DoModal(m_hWnd) != IDOK) {
        return true;
    }
    // The dialog's loop ran the driver's notifications: the window may have been rebuilt
    // or cleared meanwhile. The control is looked for again; gone, it takes nothing.
    if (!m_built || !::IsWindow(control)) {
        return true;
    }
    // The setters are looked up in the current build, because the strip that supplied the level
    // may have been replaced.
    for (const auto& strip : m_built->outputStrips) {
        if (strip->SetFaderLevel(control, dialog.Level())) {
            return true;
        }
    }
    for (const auto& cell : m_built->cells) {
        if (cell->SetWeightLevel(control, dialog.Level())) {
            return true;
        }
    }
    // The key or click counts as handled even when no current strip or cell takes the level.
    return true;
}

bool FormMixer::IsDoubleClick(const MSG& message)
{
    // A real double-click message counts at once and resets the press tracking.
    if (message.message == WM_LBUTTONDBLCLK) {
        m_presses.Reset();
        return true;
    }
    // lParam holds signed 16-bit coordinates; the short cast keeps negatives, so 0xFFF6 becomes
    // -10 rather than 65526.
    const POINT point{static_cast<short>(LOWORD(message.lParam)), static_cast<short>(HIWORD(message.lParam))};
    // Other presses are judged by PressPair against the system's double-click time and rectangle.
    return m_presses.Press(message.hwnd, point, message.time, ::GetDoubleClickTime(),
                           SIZE{::GetSystemMetrics(SM_CXDOUBLECLK), ::GetSystemMetrics(SM_CYDOUBLECLK)});
}

// The level under the pointer moves, or, with the pointer outside the window's levels,
// the one that has the focus (the wheel of a keyboard user's mouse).
void FormMixer::OnWheel(const MSG& message)
{
    // WM_MOUSEWHEEL carries screen coordinates, so WindowFromPoint takes them without conversion.
    const POINT point{static_cast<short>(LOWORD(message.lParam)), static_cast<short>(HIWORD(message.lParam))};
    HWND target = ::WindowFromPoint(point);
    // A pointer over another window, or over none, falls back to the focused control.
    if (target == nullptr || (target != m_hWnd && !::IsChild(m_hWnd, target))) {
        target = ::GetFocus();
    }
    // A new target drops partial notches, so a half-turn over one control never moves another.
    if (target != m_wheelTarget) {
        m_wheel.Reset();
        m_wheelTarget = target;
    }
    // Zero means the notches so far do not yet make a whole step; Ctrl and the system scroll-lines
    // setting go to LevelWheel to choose the step.
    const int change = m_wheel.Turn(GET_WHEEL_DELTA_WPARAM(message.wParam),
                                    (GET_KEYSTATE_WPARAM(message.wParam) & MK_CONTROL) != 0,
                                    LevelWheel::SystemScrollLines());
    if (change == 0 || target == nullptr || !m_built) {
        return;
    }
    // Output faders are tried before weights; the first that recognises the target takes the whole
    // change.
    for (const auto& strip : m_built->outputStrips) {
        if (strip->MoveFaderBy(target, change)) {
            return;
        }
    }
    for (const auto& cell : m_built->cells) {
        if (cell->MoveWeightBy(target, change)) {
            return;
        }
    }
}

// Moved to a screen of another DPI: the window takes the suggested place and, when open,
// is built again at the new size, as for a new layout.
void FormMixer::OnDpiChanged(const RECT& suggested)
{
    // Only the suggested position is taken; the size comes from the rebuild through SetClientSize.
    SetWindowPos(nullptr, suggested.left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A hidden window is only moved, because OnLayoutChanged returns at once when the window is
    // not visible.
    OnLayoutChanged();
}

void FormMixer::OnLayoutChanged()
{
    if (m_hWnd == nullptr || !IsWindowVisible()) {
        return;
    }
    // Hidden during the rebuild, so tearing down and placing many children is not seen step by
    // step.
    ShowWindow(SW_HIDE);
    ClearMixer();
    BuildMixer();
    ShowWindow(SW_SHOW);
    FocusFirstControl();
}

template <class Strip>
SIZE FormMixer::StripSize(const Strip& strip)
{
    // Only width and height are used, which do not depend on the rectangle's coordinate space.
    const RECT rect = strip.GetWindowRect();
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

HWND FormMixer::CreateStatic(int x, int y, int cx, int cy, const wchar_t* text)
{
    // No control id is given; SS_NOPREFIX shows '&' as is rather than as a mnemonic.
    HWND control = ::CreateWindowExW(WS_EX_STATICEDGE, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                                     x, y, cx, cy, m_hWnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (control != nullptr) {
        ::SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(SendMessage(WM_GETFONT)), FALSE);
    }
    return control;
}

void FormMixer::AddSeparator(Build& built, int x, int y, int cx, int cy)
{
    // A missing bar leaves a gap in the drawing and nothing else.
    if (HWND bar = CreateStatic(x, y, cx, cy, L""); bar != nullptr) {
        built.separators.emplace_back(bar);
    }
}

void FormMixer::AddHeader(Build& built, int x, int y, int cx, int cy, const wchar_t* text)
{
    if (HWND header = CreateStatic(x, y, cx, cy, text); header != nullptr) {
        built.headers.emplace_back(header);
    }
}

void FormMixer::SetClientSize(int cx, int cy)
{
    RECT rect{0, 0, cx, cy};
    ::AdjustWindowRectEx(&rect, static_cast<DWORD>(GetStyle()), FALSE, static_cast<DWORD>(GetExStyle()));
    // AdjustWindowRectEx turns the wanted client size into a window size for this style, with no
    // menu bar counted.
    SetWindowPos(nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A caption that wraps or a frame the window manager draws differently: correct once
    // by what the client area really became.
    const RECT client = GetClientRect();
    // If 300 by 200 was asked and the client came out 300 by 180, dy is 20 and the window grows by
    // 20.
    const int dx = cx - (client.right - client.left);
    const int dy = cy - (client.bottom - client.top);
    if (dx != 0 || dy != 0) {
        const RECT window = GetWindowRect();
        SetWindowPos(nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void FormMixer::BuildMixer()
{
    // The title is set even when the device is missing; the window then opens empty, with no
    // build.
    SetWindowText(m_type == kHardwareInputs ? L"Hardware Inputs Mixer" : L"Software Outputs Mixer");
    OxluneDevice* device = FindDevice();
    if (device == nullptr) {
        return;
    }
    // Emplacing replaces any earlier build with a fresh one whose counts start at 0.
    Build& built = m_built.emplace();
    auto& outputPoints = built.outputPoints;
    auto& inputPoints = built.inputPoints;
    // The driver's counts are clamped again here: the arrays are the window's, whatever
    // the library promises about its replies.
    uint32_t count = 0;
    // A nonzero return counts as no pins. A reply of 30 with success is clamped to kMaxOutputs, so
    // reading never passes the array.
    outputPoints.count = device->GetMixerPins(OXLUNE_PINS_OUTPUTS, outputPoints.items.data(), kMaxOutputs, &count) == 0
                             ? std::min(count, kMaxOutputs)
                             : 0;
    count = 0;
    const uint32_t inputSelector = m_type == kHardwareInputs ? OXLUNE_PINS_HARDWARE_INPUTS : OXLUNE_PINS_SOFTWARE_OUTPUTS;
    inputPoints.count = device->GetMixerPins(inputSelector, inputPoints.items.data(), kMaxInputs, &count) == 0
                            ? std::min(count, kMaxInputs)
                            : 0;

    // With no pins at all, a single text page fills the window: no registrations, no meters, no
    // timer.
    if (outputPoints.count == 0 && inputPoints.count == 0) {
        auto page = std::make_unique<FormStaticText>(L"No mixer pins.");
        if (page->Create(m_hWnd) != nullptr) {
            const SIZE size = StripSize(*page);
            page->ShowWindow(SW_SHOW);
            SetClientSize(size.cx, size.cy);
            built.textPages.push_back(std::move(page));
        }
        return;
    }

    // Failing registrations leave the window working; the driver only does not know of it.
    const wchar_t* name = m_driver.ConnectedName();
    if (!m_panelRegistration.IsOpen()) {
        (void)m_panelRegistration.ConnectPanelWindow(name);
    }
    if (!m_mixerRegistration.IsOpen()) {
        (void)m_mixerRegistration.ConnectMixerWindow(name);
    }

    // An odd last point has no partner and is left out: 5 points give 2 pairs, 1 point gives none.
    const uint32_t inputPairs = inputPoints.count >= 2 ? inputPoints.count / 2 : 0;
    const uint32_t outputPairs = outputPoints.count >= 2 ? outputPoints.count / 2 : 0;
    // The bars and headers are designed at 96 DPI; the strips and cells come from their
    // dialog templates, which already follow the DPI through their font.
    const UINT dpi = WindowDpi(m_hWnd);
    const int header = ScaleForDpi(kHeaderHeight, dpi);
    const int bar = ScaleForDpi(kBar, dpi);
    const int one = ScaleForDpi(1, dpi);
    const int two = ScaleForDpi(2, dpi);
    int wi = 0, hi = 0;
    // Each pair takes two meter entries; HasRoom(2) stops once the array is full.
    for (uint32_t r = 0; r < inputPairs && built.inputMeters.HasRoom(2); ++r) {
        // Pointers into the build's fixed arrays stay valid for the build's life, since std::array
        // never moves its elements.
        OxluneMeterEntry* left = &built.inputMeters.Add();
        OxluneMeterEntry* right = &built.inputMeters.Add();
        left->point = inputPoints.items[2 * r];
        right->point = inputPoints.items[2 * r + 1];
        auto strip = std::make_unique<FormStereoInputCtrl>(InputLabel(left->point, right->point), left, right);
        // A strip that cannot be created still leaves its two meter entries counted and read.
        if (strip->Create(m_hWnd) == nullptr) {
            continue;
        }
        // wi and hi end as the size of the last created strip and set the left column's width and
        // the row height.
        const SIZE size = StripSize(*strip);
        wi = size.cx;
        hi = size.cy;
        const int top = header + static_cast<int>(r) * hi;
        // The strip sits one bar in from the left edge and one bar below its row's top line.
        strip->SetWindowPos(nullptr, bar, top + bar, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        built.inputStrips.push_back(std::move(strip));
        // Each row gets a left bar and a top bar; one bottom bar closes the column after the loop.
        AddSeparator(built, 0, top, bar, hi);
        AddSeparator(built, 0, top, wi, bar);
    }
    const int rows = static_cast<int>(built.inputStrips.size());
    if (rows != 0) {
        AddSeparator(built, 0, header + rows * hi, wi, bar);
    }
    AddHeader(built, 0, 0, wi, header, m_type == kHardwareInputs ? L"Hardware Inputs" : L"Software Outputs");

    for (uint32_t c = 0; c < outputPairs; ++c) {
        // Output pair 1 gets no cells, and below no strip; DisplayColumn moves pair 2 into its
        // column.
        if (c == 1) {
            continue;
        }
        // Rows are also bounded by the created input strips.
        for (uint32_t r = 0; r < inputPairs && r < built.inputStrips.size(); ++r) {
            // Four entries per cell; the array holds kMaxOutputs times kMaxInputs.
            if (!built.connections.HasRoom(4)) {
                break;
            }
            OxluneConnectionEntry* entries[4];
            // The low bit of k picks the destination channel and the high bit the source: k = 2
            // gives destination 2c and source 2r + 1, the C weight.
            for (uint32_t k = 0; k < 4; ++k) {
                OxluneConnectionEntry& entry = built.connections.Add();
                // Clearing the entry leaves every field not set below at its default.
                entry = OxluneConnectionEntry{};
                // A: L->L, B: L->R, C: R->L, D: R->R (destination, source).
                entry.destination = outputPoints.items[2 * c + (k & 1)];
                entry.source = inputPoints.items[2 * r + (k >> 1)];
                entries[k] = &entry;
            }
            auto cell = std::make_unique<FormMixerConnection>(m_driver, m_key, entries[0], entries[1],
                                                              entries[2], entries[3]);
            // A cell that cannot be created still leaves its four entries counted, so
            // RefreshConnections reads them.
            if (cell->Create(m_hWnd) == nullptr) {
                continue;
            }
            std::array<std::wstring, 4> weightNames;
            // One name per weight, for example "Analog In 1 to Analog Out 2, weight".
            for (uint32_t k = 0; k < 4; ++k) {
                weightNames[k] = InputChannelLabel(entries[k]->source) + L" to " +
                                 OutputChannelLabel(entries[k]->destination) + L", weight";
            }
            cell->SetNames(InputLabel(inputPoints.items[2 * r], inputPoints.items[2 * r + 1]) + L" to " +
                               OutputLabel(outputPoints.items[2 * c], outputPoints.items[2 * c + 1]) + L", weights",
                           std::move(weightNames));
            const SIZE size = StripSize(*cell);
            // With wi 100, bar 4, a cell 80 wide and column 1, x is 100 + 4 + 84 = 188.
            cell->SetWindowPos(nullptr, wi + bar + DisplayColumn(c) * (size.cx + bar),
                               header + static_cast<int>(r) * size.cy, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            built.cells.push_back(std::move(cell));
        }
    }

    // y is the top of the output strips, below all input rows; e, the right edge, starts at the
    // input column's width.
    const int y = header + rows * hi;
    int e = wi;
    int ho = 0;
    // The controls fill in step with the meters: both hold one entry per output point.
    for (uint32_t c = 0; c < outputPairs && built.outputMeters.HasRoom(2); ++c) {
        OxluneMeterEntry* leftMeter = &built.outputMeters.Add();
        OxluneMeterEntry* rightMeter = &built.outputMeters.Add();
        OxluneControlEntry* leftControl = &built.outputControls.Add();
        OxluneControlEntry* rightControl = &built.outputControls.Add();
        leftMeter->point = leftControl->point = outputPoints.items[2 * c];
        rightMeter->point = rightControl->point = outputPoints.items[2 * c + 1];
        if (c == 1) {
            continue; // read and written with the others, but shown nowhere
        }
        // Each strip holds pointers to its two control entries and its two meter entries, all in
        // this build.
        auto strip = std::make_unique<FormStereoOutputCtrl>(m_driver, m_key,
                                                            OutputLabel(leftMeter->point, rightMeter->point),
                                                            leftControl, rightControl, leftMeter, rightMeter);
        if (strip->Create(m_hWnd) == nullptr) {
            continue;
        }
        const SIZE size = StripSize(*strip);
        ho = size.cy;
        const int column = DisplayColumn(c);
        strip->SetWindowPos(nullptr, wi + bar + column * (size.cx + bar), y, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        built.outputStrips.push_back(std::move(strip));
        // A vertical bar left of each shown column runs from the top to the bottom of the strips.
        AddSeparator(built, wi + one + column * (size.cx + bar), 0, bar, y + ho);
        // e tracks the right edge: with wi 100, column 1, width 80 and bar 4 it is 100 + 2 × 84 =
        // 268.
        e = std::max(e, wi + (column + 1) * (static_cast<int>(size.cx) + bar));
    }
    if (outputPoints.count != 0) {
        // The space right of the input column is split in two headers: 268 − 100 gives halves of
        // 84.
        const int g = (e - wi) / 2;
        AddHeader(built, wi + two, y + ho, g - two, header, L"Hardware Outputs");
        AddHeader(built, wi + g + two, y + ho, g - two, header, L"Virtual Inputs");
    }
    // The bottom header row is counted only when there are output points.
    SetClientSize(e, outputPoints.count != 0 ? y + ho + header : y);

    // The entries are filled once before the timer starts, so the strips open showing current
    // values.
    RefreshConnections();
    RefreshOutputControls();
    // Without the timer the meters rest; the rest of the window works.
    (void)built.meterTimer.Start(m_hWnd, kMeterTimerId, kMeterPeriodMs);
}

void FormMixer::ClearMixer()
{
    // The reset ends the timer first, then the windows, then the entries, following the Build
    // member order.
    m_built.reset();
    m_panelRegistration.Disconnect();
    m_mixerRegistration.Disconnect();
}

void FormMixer::RefreshOutputControls()
{
    OxluneDevice* device = FindDevice();
    if (device == nullptr || !m_built || m_built->outputControls.count == 0) {
        return;
    }
    // One request fills every entry in place; the result applies to all strips together.
    const bool ok = device->GetOutputControls(m_built->outputControls.items.data(), m_built->outputControls.count) == 0;
    for (const auto& strip : m_built->outputStrips) {
        ok ? strip->ShowControls() : strip->ShowUnavailable();
    }
}

void FormMixer::RefreshConnections()
{
    OxluneDevice* device = FindDevice();
    if (device == nullptr || !m_built || m_built->connections.count == 0) {
        return;
    }
    // One request fills all connection entries; on failure every cell shows as unavailable.
    const bool ok = device->GetConnections(m_built->connections.items.data(), m_built->connections.count) == 0;
    for (const auto& cell : m_built->cells) {
        ok ? cell->ShowWeights() : cell->ShowUnavailable();
    }
}

void FormMixer::UpdateMeters()
{
    OxluneDevice* device = FindDevice();
    if (device == nullptr || !m_built) {
        return;
    }
    Build& built = *m_built;
    // A list with no entries sends no request; failed reads reset the meters rather than leaving
    // old values.
    if (built.outputMeters.count != 0) {
        const bool ok = device->GetOutputMeters(built.outputMeters.items.data(), built.outputMeters.count) == 0;
        for (const auto& strip : built.outputStrips) {
            ok ? strip->ShowMeters() : strip->ResetMeters();
        }
    }
    if (built.inputMeters.count != 0) {
        const bool ok = device->GetInputMeters(built.inputMeters.items.data(), built.inputMeters.count) == 0;
        for (const auto& strip : built.inputStrips) {
            ok ? strip->ShowMeters() : strip->ResetMeters();
        }
    }
}

// The presets of the device, from the window's system menu (Alt+Space reaches it).
void FormMixer::AddPresetsMenuItem()
{
    // FALSE gives the window's own editable copy of the system menu.
    if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE); menu != nullptr) {
        // Without the item the presets are still on the device page.
        (void)::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        (void)::AppendMenuW(menu, MF_STRING, ID_MIXER_PRESETS, L"Pr&esets\u2026");
    }
}

bool FormMixer::ProcessWindowMessage(WindowMessage& m)
{
    switch (m.message) {
    case WM_INITDIALOG:
        // Returning FALSE stops the dialog manager from choosing a focus; FocusFirstControl
        // chooses it once the window is built.
        ShowWindow(SW_HIDE);
        // A shared icon from the module: not destroyed.
        SendMessage(WM_SETICON, ICON_BIG,
                    reinterpret_cast<LPARAM>(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))));
        AddPresetsMenuItem();
        m.result = FALSE;
        return true;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are for the system's own use and are masked off.
        if ((m.wParam & 0xFFF0) == ID_MIXER_PRESETS) {
            // Owned by the main window, which outlives a rebuild of this one; the call is
            // the handler's last act, as this window may be gone when it returns.
            FormPresets::Run(m_driver, m_key, m_owner != nullptr ? m_owner : m_hWnd);
            m.result = 0;
            return true;
        }
        return false;
    case WM_DPICHANGED:
        // lParam points to the suggested rectangle; with none, the message is still consumed.
        if (m.lParam != 0) {
            OnDpiChanged(*reinterpret_cast<const RECT*>(m.lParam));
        }
        m.result = 0;
        return true;
    case WM_TIMER:
        // The timer id is not checked; the build starts only kMeterTimerId.
        UpdateMeters();
        return true;
    case WM_CLOSE:
    case WM_DESTROY:
        // Closing hides and clears the window rather than destroying it, so a later OpenMixer
        // builds it again.
        ShowWindow(SW_HIDE);
        ClearMixer();
        return true;
    case WM_COMMAND:
        // Enter on a strip's button reaches this window from the dialog manager; the
        // button's own strip handles it.
        if (HWND control = reinterpret_cast<HWND>(m.lParam);
            control != nullptr && ::IsChild(m_hWnd, control) && ::GetParent(control) != m_hWnd) {
            ::SendMessageW(::GetParent(control), WM_COMMAND, m.wParam, m.lParam);
            // Only controls nested in a strip or cell are forwarded to their parent; this window's
            // direct children fall through.
            return true;
        }
        return false;
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(m.lParam);
        // Built() answers with the empty build when none exists, so no header matches.
        const std::vector<OwnedWindow>& headers = Built().headers;
        const bool header = std::any_of(headers.begin(), headers.end(),
                                        [&](const OwnedWindow& h) { return h.Get() == control; });
        if (!header) {
            return false;
        }
        ::SetBkColor(reinterpret_cast<HDC>(m.wParam), kHeaderColour);
        // The brush belongs to m_headerBrush and lives as long as this object, past each rebuild.
        m.result = reinterpret_cast<LRESULT>(m_headerBrush.Get());
        return true;
    }
    default:
        return false;
    }
}
