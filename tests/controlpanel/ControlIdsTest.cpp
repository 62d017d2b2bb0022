// The panel probe takes control ids by the names of the panel's resource header, which is
// how the screenshot tool presses the mixer and preset buttons.
#include "tools/cplprobe/ControlIds.h"

#include "controlpanel/resource.h"

#include <windows.h>

#include <gtest/gtest.h>

TEST(ControlIds, NamesAreTheHeadersValuesAndAnythingElseIsRefused)
{
    const struct
    {
        const wchar_t* text;
        bool known;
        long id;
    } cases[] = {
        // Names the screenshot tool uses, and the header's first and last IDC_ lines, so a
        // list cut short at configure time shows here.
        {L"IDC_HW_INPUTS_MIXER", true, IDC_HW_INPUTS_MIXER},
        {L"IDC_SW_OUTPUTS_MIXER", true, IDC_SW_OUTPUTS_MIXER},
        {L"IDC_WEIGHT_A", true, IDC_WEIGHT_A},
        {L"IDC_DEVICE_PRESETS", true, IDC_DEVICE_PRESETS},
        {L"IDC_PRESET_SAVE", true, IDC_PRESET_SAVE},
        {L"IDC_ABOUT_TEXT", true, IDC_ABOUT_TEXT},
        {L"IDC_PRESET_NAME_PROBLEM", true, IDC_PRESET_NAME_PROBLEM},
        {L"IDOK", true, IDOK},
        {L"IDCANCEL", true, IDCANCEL},
        // Numbers as before.
        {L"1052", true, 1052},
        {L"0x41c", true, 0x41c},
        // A name is whole and exact.
        {L"idc_hw_inputs_mixer", false, 0},
        {L"IDC_HW_INPUTS", false, 0},
        {L"IDC_HW_INPUTS_MIXER ", false, 0},
        {L"IDC_NO_SUCH_CONTROL", false, 0},
        {L"", false, 0},
        {L"12abc", false, 0},
    };
    for (const auto& c : cases) {
        long id = -12345;
        EXPECT_EQ(c.known, ParseControlId(c.text, &id)) << c.text;
        if (c.known) {
            EXPECT_EQ(c.id, id) << c.text;
        }
    }
}
