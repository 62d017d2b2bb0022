#pragma once
#include <windows.h>

#include <functional>
#include <string>

// What a screen reader says for a control that has no label of its own (a meter, a
// fader, a weight, a list beside no text): a name, a value that follows the control, and
// a role. The control answers WM_GETOBJECT for its client object with the system's own
// accessible object wrapped so that only these three answers are ours; children,
// location, states and actions stay the system's.
//
// The wrapper may outlive this owner and the window (a screen reader keeps what it got):
// it keeps only the window handle and asks the window for each text, so that an owner
// that is gone answers nothing and the system's object speaks instead.
class AccessibleName {
public:
    using TextSource = std::function<std::wstring()>;

    AccessibleName() = default;
    ~AccessibleName() { Detach(); }
    AccessibleName(const AccessibleName&) = delete;
    AccessibleName& operator=(const AccessibleName&) = delete;

    // role 0 keeps the system's role; an empty value source keeps the system's value.
    bool Attach(HWND control, TextSource name, TextSource value = {}, long role = 0);
    bool Attach(HWND control, std::wstring name, TextSource value = {}, long role = 0)
    {
        return Attach(control, TextSource([text = std::move(name)] { return text; }), std::move(value), role);
    }
    void Detach();
    HWND Control() const { return m_control; }

    // The message a wrapper sends its window for one text (wParam: kName, kValue or kRole;
    // lParam: std::wstring* or long*); TRUE when the window answered.
    static UINT QueryMessage();
    enum Field : WPARAM { kName = 1, kValue = 2, kRole = 3 };

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR data);
    static constexpr UINT_PTR kSubclassId = 0x4B41;

    HWND m_control = nullptr;
    TextSource m_name;
    TextSource m_value;
    long m_role = 0;
};

// Hundredths of a decibel as a screen reader should say them: "-6.50 dB".
std::wstring SpokenLevel(int hundredths);
