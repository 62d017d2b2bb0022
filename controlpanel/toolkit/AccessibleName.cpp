/*
 * Gives a control a spoken name, value and role by subclassing it. Attach installs Proc with the
 * owner as subclass data, and Proc answers WM_GETOBJECT for the client object with the system's
 * standard accessible object wrapped in AccessibleWrapper. The wrapper forwards every call except
 * name, value and role of the window itself; for those it sends the registered QueryMessage to the
 * window, which Proc answers from the owner's sources. Because the wrapper keeps only the handle,
 * a detached owner or a destroyed window makes that query return zero, and the system object's
 * answer is used instead.
 */
#include "controlpanel/toolkit/AccessibleName.h"

#include "winsupport/WnLateImport.h"
#include "winsupport/WnText.h"

#include <commctrl.h>
#include <oleacc.h>

#include <cstdlib>

// __uuidof(IAccessible) rather than IID_IAccessible: the import library of oleacc.dll
// defines IID_IAccessible as a function stub, which the linker may take before uuid's
// data (its address then holds a jump, not the interface id).

namespace {

bool IsSelf(const VARIANT& child)
{
    // CHILDID_SELF in a VT_I4 variant means the window itself; any other child id always goes to
    // the system object.
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The system's client object of one window with our name, value and role in front.
class AccessibleWrapper final : public IAccessible {
public:
    // Takes over the caller's reference on inner, which Release gives back when the count reaches
    // zero; the count starts at 1 for the creator.
    AccessibleWrapper(HWND window, IAccessible* inner) : m_window(window), m_inner(inner) {}
    AccessibleWrapper(const AccessibleWrapper&) = delete;
    AccessibleWrapper& operator=(const AccessibleWrapper&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        // The wrapper answers for these three ids itself, so a client asking for IAccessible or
        // IDispatch reaches the overridden name, value and role.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // The rest (the children's enumerator, the window) is the system object's.
        return m_inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // At zero the wrapper releases the system object and deletes itself; the destructor is
        // private, so this is the only way it is freed.
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) {
            m_inner->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_inner->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return m_inner->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override
    {
        return m_inner->GetIDsOfNames(riid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument) override
    {
        return m_inner->Invoke(id, riid, locale, flags, params, result, exception, argument);
    }

    // IAccessible: name, value and role of the window itself are ours.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        // Falls back to the system object when the child is not the window itself, the out pointer
        // is null, or the window gives no text (no name source, or no owner attached).
        return IsSelf(child) && AskText(AccessibleName::kName, name) ? S_OK : m_inner->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return IsSelf(child) && AskText(AccessibleName::kValue, value) ? S_OK : m_inner->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        long answer = 0;
        // The window answers only when its owner has a nonzero role; Proc writes that role into
        // answer.
        if (role != nullptr && IsSelf(child) &&
            ::SendMessageW(m_window, AccessibleName::QueryMessage(), AccessibleName::kRole,
                           reinterpret_cast<LPARAM>(&answer)) != 0) {
            role->vt = VT_I4;
            role->lVal = answer;
            return S_OK;
        }
        return m_inner->get_accRole(child, role);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return m_inner->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return m_inner->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override
    {
        return m_inner->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override
    {
        return m_inner->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return m_inner->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override { return m_inner->get_accHelp(child, text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override
    {
        return m_inner->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override
    {
        return m_inner->get_accKeyboardShortcut(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return m_inner->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override
    {
        return m_inner->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override
    {
        return m_inner->get_accDefaultAction(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return m_inner->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        return m_inner->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        return m_inner->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override
    {
        return m_inner->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return m_inner->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return m_inner->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return m_inner->put_accValue(child, value);
    }

private:
    ~AccessibleWrapper() = default;

    bool AskText(AccessibleName::Field field, BSTR* out)
    {
        if (out == nullptr) {
            return false;
        }
        std::wstring text;
        // A window that is gone, or whose owner let go, does not answer.
        if (::SendMessageW(m_window, AccessibleName::QueryMessage(), field, reinterpret_cast<LPARAM>(&text)) == 0) {
            return false;
        }
        // Bound once, at the first text asked for. If the library or export cannot be had, alloc
        // is null, the text counts as not given and the system's answer is used.
        static WnLateImport<decltype(&::SysAllocStringLen)> allocString(L"oleaut32.dll", "SysAllocStringLen");
        const auto alloc = allocString.Get();
        *out = alloc != nullptr ? alloc(text.data(), static_cast<UINT>(text.size())) : nullptr;
        return *out != nullptr;
    }

    // The reference Proc holds after new; Proc releases it once LresultFromObject has taken its
    // own.
    LONG m_refs = 1;
    HWND m_window;
    IAccessible* m_inner;
};

} // namespace

UINT AccessibleName::QueryMessage()
{
    // Registered once per process; the same string gives the same message id in every process.
    static const UINT message = ::RegisterWindowMessageW(L"Kuvo.AccessibleText");
    return message;
}

bool AccessibleName::Attach(HWND control, TextSource name, TextSource value, long role)
{
    // Detaching first means a second Attach moves the subclass instead of leaving the old control
    // pointing at this owner.
    Detach();
    if (control == nullptr || !::SetWindowSubclass(control, &AccessibleName::Proc, kSubclassId,
                                                   reinterpret_cast<DWORD_PTR>(this))) {
        // On failure the owner stays detached, because the fields are set only after the subclass
        // is in place.
        return false;
    }
    m_control = control;
    m_name = std::move(name);
    m_value = std::move(value);
    m_role = role;
    return true;
}

void AccessibleName::Detach()
{
    if (m_control != nullptr) {
        ::RemoveWindowSubclass(m_control, &AccessibleName::Proc, kSubclassId);
        m_control = nullptr;
    }
}

LRESULT CALLBACK AccessibleName::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR data)
{
    // The owner passed to SetWindowSubclass; Detach, the destructor and WM_NCDESTROY all remove
    // the subclass before the owner can go.
    auto* self = reinterpret_cast<AccessibleName*>(data);
    // oleacc is bound at a screen reader's first question; without it the control answers
    // as it would without a name.
    static WnLateImport<decltype(&::CreateStdAccessibleObject)> createStd(L"oleacc.dll", "CreateStdAccessibleObject");
    static WnLateImport<decltype(&::LresultFromObject)> lresultFrom(L"oleacc.dll", "LresultFromObject");
    // The imports are resolved only for WM_GETOBJECT, so no other message causes oleacc to load.
    const auto createStdObject = message == WM_GETOBJECT ? createStd.Get() : nullptr;
    const auto lresultFromObject = message == WM_GETOBJECT ? lresultFrom.Get() : nullptr;
    // OBJID_CLIENT is a negative LONG; comparing only the low 32 bits matches it however lParam
    // was widened.
    if (message == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT) &&
        createStdObject != nullptr && lresultFromObject != nullptr) {
        IAccessible* inner = nullptr;
        if (SUCCEEDED(createStdObject(window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&inner))) &&
            inner != nullptr) {
            // LresultFromObject takes its own reference for the asking client, so the local one is
            // dropped at once and the wrapper lives as long as the client keeps it. If creation
            // fails, the message goes on to the control.
            auto* wrapper = new AccessibleWrapper(window, inner);
            const LRESULT result = lresultFromObject(__uuidof(IAccessible), wParam, wrapper);
            wrapper->Release();
            return result;
        }
    } else if (message == QueryMessage() && lParam != 0) {
        switch (wParam) {
        case kName:
            if (self->m_name) {
                *reinterpret_cast<std::wstring*>(lParam) = self->m_name();
                return TRUE;
            }
            return FALSE;
        case kValue:
            if (self->m_value) {
                *reinterpret_cast<std::wstring*>(lParam) = self->m_value();
                return TRUE;
            }
            return FALSE;
        case kRole:
            if (self->m_role != 0) {
                *reinterpret_cast<long*>(lParam) = self->m_role;
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
        }
    } else if (message == WM_NCDESTROY) {
        // The window goes before its owner: the owner then has nothing to let go of.
        ::RemoveWindowSubclass(window, &AccessibleName::Proc, kSubclassId);
        // The owner's later Detach then finds no control and does nothing.
        self->m_control = nullptr;
    }
    // Every message not answered above, including a WM_GETOBJECT for another object, reaches the
    // control unchanged.
    return ::DefSubclassProc(window, message, wParam, lParam);
}

std::wstring SpokenLevel(int hundredths)
{
    // Whole and fraction are taken as absolute values and the sign is written separately, so
    // levels between -0.99 and -0.01 keep their minus. For -650: whole 6, fraction 50, giving
    // "-6.50 dB". For -5: -5 / 100 is 0 and -5 % 100 is -5, giving "-0.05 dB".
    wchar_t text[32] = {};
    const int whole = std::abs(hundredths / 100);
    const int fraction = std::abs(hundredths % 100);
    FormatText(text, L"%s%i.%02i dB", hundredths < 0 ? L"-" : L"", whole, fraction);
    return text;
}
