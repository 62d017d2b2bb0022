#include "controlpanel/MainFrame.h"

#include "winsupport/WnText.h"

#include <algorithm>
#include <initializer_list>

// The main window's page tree: the fixed pages, the windows of each device, which page
// shows, and the tree's images.

namespace {

// Pixel figure at 96 DPI.
constexpr int kTreeIconSize = 16;

} // namespace

template <class Page>
void MainFrame::DeferPage(Page& page)
{
    m_unbuiltPages[&page] = [this, &page] { return CreatePage(page); };
}

template <class Page>
bool MainFrame::CreatePage(Page& page)
{
    if (page.Create(m_splitter.Get()) == nullptr) {
        return false;
    }
    page.ShowWindow(SW_HIDE);
    return true;
}

// The tree in the splitter's left pane, shown, and wide enough for its fixed entries.
void MainFrame::ShowTreePane()
{
    m_selection.ShowWindow(SW_SHOW);
    m_splitter.SetPane(0, m_selection.Get());
    m_splitter.UpdateLayout();
    // The bar moves right where the tree's font needs more than its 150 pixels to show the
    // widest fixed entry whole; device names wider still get the tree's scroll bar.
    if (const int treeWidth = m_selection.WidthForRootEntry(kOutChannelsEntry);
        treeWidth > m_splitter.GetSplitterPos()) {
        (void)m_splitter.SetSplitterPos(treeWidth); // kept in the window by the splitter
    }
}

// The tree images, then the fixed pages, all hidden. The tree, the no-device page and
// the sample rate page (the first shown) have their windows at once; the others get them
// when first shown, so that the window shows sooner.
bool MainFrame::CreatePages()
{
    BuildImageList();
    m_selection.SetImageList(m_treeImages.Get());
    if (!CreatePage(m_selection) || !CreatePage(m_noDevice) || !CreatePage(m_sampleRate)) {
        return false;
    }
    DeferPage(m_bufferSettings);
    DeferPage(m_drvInfo);
    DeferPage(m_devices);
    DeferPage(m_inChannels);
    DeferPage(m_outChannels);
    DeferPage(m_statusInfo);
    return true;
}

void MainFrame::BuildImageList()
{
    // The icons at the DPI's size (16 pixels at 96 DPI).
    const int size = ScaleForDpi(kTreeIconSize, m_dpi);
    m_treeImages.Attach(::ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 8, 2));
    m_imageSampleRate = AddTreeIcon(IDI_CLOCK);
    m_imageInfo = AddTreeIcon(IDI_INFO);
    m_imageChannels = AddTreeIcon(IDI_CHANNELS);
    m_imageDevices = AddTreeIcon(IDI_DEVICE);
}

int MainFrame::AddTreeIcon(int resourceId)
{
    if (!m_treeImages) {
        return -1;
    }
    // The icon's own image of the size (its 16-pixel one at 96 DPI, not the 32-pixel one
    // scaled down); other sizes from the nearest image the icon has.
    const int size = ScaleForDpi(kTreeIconSize, m_dpi);
    IconOwner icon(static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, size, size, 0)));
    if (!icon) {
        return -1;
    }
    return ::ImageList_AddIcon(m_treeImages.Get(), icon.Get());
}

DeviceWindows* MainFrame::FindDeviceWindows(const OxluneDeviceKey& key) const
{
    // At most eight devices, in list order.
    const auto it = std::ranges::find(m_deviceWindows, key, &DeviceWindows::Key);
    return it != m_deviceWindows.end() ? it->get() : nullptr;
}

FormDevice* MainFrame::FindDevicePage(const OxluneDeviceKey& key) const
{
    DeviceWindows* device = FindDeviceWindows(key);
    return device != nullptr ? &device->Page() : nullptr;
}

std::vector<FormMixer*> MainFrame::Mixers() const
{
    std::vector<FormMixer*> mixers;
    for (const auto& device : m_deviceWindows) {
        mixers.push_back(&device->InputsMixer());
        mixers.push_back(&device->OutputsMixer());
    }
    return mixers;
}

void MainFrame::ShowPage(FormBase* page)
{
    if (page == nullptr) {
        return;
    }
    if (const auto unbuilt = m_unbuiltPages.find(page); unbuilt != m_unbuiltPages.end()) {
        const std::function<bool()> build = std::move(unbuilt->second);
        m_unbuiltPages.erase(unbuilt);
        // A dialog takes the focus for its first control when it is created; the page is
        // built while the tree (or a key on it) has the focus, which stays there.
        const HWND focus = ::GetFocus();
        const bool built = build();
        if (focus != nullptr && ::GetFocus() != focus && ::IsWindow(focus)) {
            ::SetFocus(focus);
        }
        if (!built) {
            return; // a page without a window is not shown
        }
        m_selection.NamePage(page);
    }
    if (m_currentPage != nullptr) {
        m_currentPage->Hide();
    }
    page->Show();
    m_currentPage = page;
    // Placing the page lays out both panes; a page whose size that changed has had its
    // WM_SIZE, and one that kept its size is fitted here.
    const HWND window = page->GetPageWindow();
    RECT before{};
    (void)::GetClientRect(window, &before);
    m_splitter.SetPane(1, window);
    RECT after{};
    (void)::GetClientRect(window, &after);
    if (after.right - after.left == before.right - before.left && after.bottom - after.top == before.bottom - before.top) {
        page->OnSize();
    }
}

void MainFrame::RebuildPageTree()
{
    // Nothing selected while the entries go: the tree would otherwise select the next
    // entry of each it loses and show (build, refresh) a page that is about to go too.
    m_selection.ClearSelection();
    RemoveDevicePages();
    for (FormBase* page : std::initializer_list<FormBase*>{&m_sampleRate, &m_bufferSettings, &m_devices, &m_inChannels,
                                                           &m_outChannels, &m_statusInfo, &m_drvInfo}) {
        m_selection.RemovePage(page);
    }
    m_selection.Enable(false);
    ShowPage(&m_noDevice);
    if (!m_driver.IsOpen()) {
        return;
    }
    m_selection.AddPage(L"Sample Rate", &m_sampleRate, nullptr, m_imageSampleRate);
    m_selection.AddPage(L"Buffer Settings", &m_bufferSettings, nullptr, m_imageSampleRate);
    m_selection.AddPage(L"Devices", &m_devices, nullptr, m_imageDevices);
    AddDevicePages();
    m_selection.AddPage(L"ASIO IN Channels", &m_inChannels, nullptr, m_imageChannels);
    m_selection.AddPage(kOutChannelsEntry, &m_outChannels, nullptr, m_imageChannels);
    m_selection.AddPage(L"Status Info", &m_statusInfo, nullptr, m_imageInfo);
    m_selection.AddPage(L"Driver Info", &m_drvInfo, nullptr, m_imageInfo);
    m_selection.Enable(true);
    if (!m_selection.HasSelection()) {
        m_selection.SelectFirstItem();
    }
}

void MainFrame::AddDevicePages()
{
    if (!m_driver.IsOpen()) {
        return;
    }
    RemoveDevicePages();
    const uint32_t count = m_driver.GetDeviceCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OxluneDevice* device = m_driver.GetDevice(i);
        if (device == nullptr) {
            continue;
        }
        const bool hasPlugin = (device->Record().flags & 0x100) != 0;
        DeviceWindows& windows =
            *m_deviceWindows.emplace_back(std::make_unique<DeviceWindows>(m_driver, m_hWnd, device->Key(), hasPlugin));
        DeferPage(windows.Page());
        m_selection.AddPage(L"Kuvo", &windows.Page(), &m_devices, m_imageDevices);
        if (FormPlugin* plugin = windows.PluginPage(); plugin != nullptr) {
            DeferPage(*plugin);
            wchar_t text[32];
            FormatText(text, L"Plugin%u", i);
            m_selection.AddPage(text, plugin, &m_devices, m_imageDevices);
        }
    }
}

void MainFrame::RemoveDevicePages()
{
    auto remove = [this](FormBase* page) {
        if (page == nullptr) {
            return;
        }
        if (m_currentPage == page) {
            m_currentPage = nullptr;
        }
        m_selection.RemovePage(page);
        m_unbuiltPages.erase(page);
    };
    // The device pages' entries, then the effect pages': the order the tree has always
    // lost them in.
    for (const auto& device : m_deviceWindows) {
        remove(&device->Page());
    }
    for (const auto& device : m_deviceWindows) {
        remove(device->PluginPage());
    }
    m_deviceWindows.clear();
}
