#pragma once
#include "controlpanel/CAboutDlg.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/DeviceWindows.h"
#include "controlpanel/FormBufferSettings.h"
#include "controlpanel/FormChannels.h"
#include "controlpanel/FormDevice.h"
#include "controlpanel/FormDevices.h"
#include "controlpanel/FormDrvInfo.h"
#include "controlpanel/FormSampleRate.h"
#include "controlpanel/FormSelection.h"
#include "controlpanel/FormStaticText.h"
#include "controlpanel/FormStatusInfo.h"
#include "controlpanel/toolkit/WtlMinMaxTrackSize.h"
#include "controlpanel/toolkit/WtlRegistrySetting.h"
#include "controlpanel/toolkit/WtlTrayIcon.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/mixer/FormPlugin.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "controlpanel/toolkit/CommandBar.h"
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/FrameWindowImpl.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/MessageLoop.h"
#include "controlpanel/toolkit/Splitter.h"
#include "driverlib/OxluneCplClient.h"
#include "winsupport/DeviceNotificationList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The control panel's only top-level window: the page tree and the current page in a
// splitter, a menu bar, a status bar with the streaming state and the sample rate, and
// the notification-area icon. It connects the driver client, turns driver notifications
// into page refreshes and keeps the page tree in step with the device list.
class MainFrame : public FrameWindowImpl<MainFrame>,
                  public WtlTrayIcon<MainFrame>,
                  public WtlMinMaxTrackSize<MainFrame>,
                  public WtlRegistrySetting<MainFrame>,
                  public MessageFilter {
public:
    static constexpr int kStatePane = 1;
    static constexpr int kRatePane = 2;

    explicit MainFrame(CplContext& context);
    ~MainFrame() override;

    static const wchar_t* WindowClassName() { return kCplInstanceName; }
    static void WindowClassInfo(WNDCLASSEXW& info);

    // Creates the window, hidden, at rect (a stored position replaces it).
    HWND CreateMainWindow(const RECT& rect);

    bool ProcessAfterFrame(WindowMessage& m);
    void FocusClient() override;
    bool PreTranslateMessage(MSG& message) override;

    // Driver connection and notifications.
    void ConnectDriver();
    void DisconnectDriver();
    void DrainNotifications();
    void OnDriverNotification(const OxluneMessage& message);
    void UpdateStatusBar();

    // Pages and the page tree.
    void ShowPage(FormBase* page);
    void RebuildPageTree();
    void AddDevicePages();
    void RemoveDevicePages();

    // What tests and the pages look at.
    UINT Dpi() const { return m_dpi; }
    FormSelection& Selection() { return m_selection; }
    FormBase* CurrentPage() const { return m_currentPage; }
    FormStaticText& NoDevicePage() { return m_noDevice; }
    FormSampleRate& SampleRatePage() { return m_sampleRate; }
    FormDevices& DevicesPage() { return m_devices; }
    FormStatusInfo& StatusInfoPage() { return m_statusInfo; }
    MultiPaneStatusBar& StatusBar() { return m_statusBar; }
    VerticalSplitter& Splitter() { return m_splitter; }
    OxluneCplClient& WindowConnection() { return m_windowConnection; }
    FormDevice* FindDevicePage(const OxluneDeviceKey& key) const;
    // Both mixer windows of each device, the devices in list order.
    std::vector<FormMixer*> Mixers() const;
    CommandBar& MenuBar() { return m_commandBar; }

    // The top bar's rebar: a child of `parent` with id `id`. Null when it could not be
    // created or set up (it is then already destroyed).
    static HWND CreateReBar(HWND parent, UINT id);
    // Adds `child` as a new band, as tall as the child needs and as wide as its ideal size.
    static bool AddBand(HWND rebar, HWND child);

private:
    // The state pane's longest text, and the page tree's widest fixed entry.
    static constexpr wchar_t kUsb11StateText[] = L"Streaming not supported on USB 1.1 port.";
    static constexpr wchar_t kOutChannelsEntry[] = L"ASIO OUT Channels";

    // The shell (MainFrame.cpp): creation in its order, keys, commands, the icon.
    bool OnCreate();
    // The menu as a command bar in the rebar's band (MainFrameTopBar.cpp).
    void CreateTopBar();
    // The band takes the menu bar's size again (after its font changed).
    void FitTopBarBand();
    void CreateStatusBar();
    bool CreateSplitter();
    void ScheduleTrayIcon();
    void InstallTrayIcon();
    void SizeStatusPanes();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnDestroy();
    void OnShowWindow(bool shown);
    bool ProcessOwnMessage(WindowMessage& m);
    bool OnCommand(int id);
    // Tab, Shift+Tab and F6 across the tree and the page.
    bool OnNavigationKey(const MSG& message);
    std::vector<HWND> TabRing() const;
    bool IsUsableFocus(HWND window) const;
    void RestoreFocus();

    // The driver connection (MainFrameConnection.cpp).
    void OnDeviceChange(WPARAM event, LPARAM data);
    void CheckDeviceList();

    // The page tree and the device windows (MainFramePages.cpp).
    bool CreatePages();
    void ShowTreePane();
    void BuildImageList();
    int AddTreeIcon(int resourceId);
    DeviceWindows* FindDeviceWindows(const OxluneDeviceKey& key) const;
    template <class Page> bool CreatePage(Page& page);
    template <class Page> void DeferPage(Page& page);

    static constexpr UINT_PTR kTrayIconTimerId = 0xE901;
    bool m_trayIconPending = false; // the icon waits for the window's first paints

    CplContext& m_context;
    OxluneCplClient& m_driver;
    // The DPI the window is laid out for.
    UINT m_dpi = kDesignDpi;
    CommandBar m_commandBar;
    VerticalSplitter m_splitter;
    FormBase* m_currentPage = nullptr;
    // The control that had the focus when the window was last left.
    HWND m_lastFocus = nullptr;
    AccessibleName m_statusName;

    ImageListOwner m_treeImages;
    int m_imageSampleRate = -1;
    int m_imageInfo = -1;
    int m_imageChannels = -1;
    int m_imageDevices = -1;
    IconOwner m_trayIconImage;

    FormSelection m_selection;
    FormStaticText m_noDevice;
    FormSampleRate m_sampleRate;
    FormBufferSettings m_bufferSettings;
    FormDrvInfo m_drvInfo;
    FormDevices m_devices;
    FormInChannels m_inChannels;
    FormOutChannels m_outChannels;
    FormStatusInfo m_statusInfo;

    // The windows of each device in the list, in list order.
    std::vector<std::unique_ptr<DeviceWindows>> m_deviceWindows;
    // Pages whose windows are created when they are first shown: a start with 8 devices
    // spent most of its time creating 22 page windows nobody had selected yet.
    std::map<FormBase*, std::function<bool()>> m_unbuiltPages;

    DeviceNotificationList m_notifications;
    OxluneCplClient m_windowConnection;
};
