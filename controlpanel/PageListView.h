#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/Window.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>

// The few list view calls the pages make, on a report-view list of a page.
namespace PageListView {

inline void AddGridStyles(const Window& list)
{
    list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                     LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
}

inline void InsertColumn(const Window& list, int index, const wchar_t* title, int format, int width = 0)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM | (width > 0 ? LVCF_WIDTH : 0);
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(title);
    column.iSubItem = index;
    list.SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

inline void SetColumnWidth(const Window& list, int index, int width)
{
    list.SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(width, 0));
}

// A width in pixels designed at 96 DPI, at the list's DPI.
inline int ScaledWidth(const Window& list, int width)
{
    return ScaleForDpi(width, WindowDpi(list.Get()));
}

// The width the column's heading needs: its text in the heading's font and the margins the
// heading draws it with (three edges on either side); 0 when there is no heading.
inline int HeadingWidth(const Window& list, int index)
{
    HWND header = reinterpret_cast<HWND>(list.SendMessage(LVM_GETHEADER));
    wchar_t title[128] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = title;
    column.cchTextMax = 128;
    if (header == nullptr ||
        list.SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)) == 0) {
        return 0;
    }
    const UINT dpi = WindowDpi(header);
    return TextWidthInWindowFont(header, title) + 6 * SystemMetricForDpi(SM_CXEDGE, dpi);
}

// A column as wide as its share of the list, or wider where its heading needs more (a
// larger font, a narrow window): the heading is never cut.
inline void SetColumnShare(const Window& list, int index, int width)
{
    SetColumnWidth(list, index, std::max(width, HeadingWidth(list, index)));
}

// Appends a row with its first column's text and parameter; its index, or -1.
inline int AppendRow(const Window& list, const wchar_t* text, LPARAM parameter = 0)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(list.SendMessage(LVM_GETITEMCOUNT));
    item.pszText = const_cast<wchar_t*>(text);
    item.lParam = parameter;
    return static_cast<int>(list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

inline void SetCellText(const Window& list, int row, int column, const wchar_t* text)
{
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text);
    list.SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The selected row, or -1.
inline int SelectedRow(const Window& list)
{
    return static_cast<int>(list.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The row's parameter; false when the row does not exist.
inline bool RowParameter(const Window& list, int row, LPARAM* parameter)
{
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (list.SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) == FALSE) {
        return false;
    }
    *parameter = item.lParam;
    return true;
}

inline int ClientWidth(const Window& list)
{
    const RECT client = list.GetClientRect();
    return client.right - client.left;
}

} // namespace PageListView
