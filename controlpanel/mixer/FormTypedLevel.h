#pragma once
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"

#include <cstdint>
#include <string>

// The small modal dialog where a person types a level in dB for a fader or a weight (F2
// on it, or a right-click). OK with a level that is no number or outside the control's
// range says why under the box and keeps the dialog open: nothing changes until a good
// level is given. Its caption names what is set ("Analog Out 1/2, left level").
class FormTypedLevel : public DialogImpl<FormTypedLevel> {
public:
    enum { IDD = IDD_TYPED_LEVEL };
    static constexpr int kMinimum = -6000;
    static constexpr int kMaximum = 600;

    FormTypedLevel(std::wstring subject, int16_t level) : m_subject(std::move(subject)), m_level(level) {}

    bool ProcessWindowMessage(WindowMessage& m);
    // The level given, valid after DoModal returned IDOK.
    int16_t Level() const { return m_level; }

private:
    void OnOk();

    std::wstring m_subject;
    int16_t m_level;
};
