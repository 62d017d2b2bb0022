#pragma once
#include <cstdint>
#include <cwctype>

// A level a person types, in dB ("-6.5", "+3", "0 dB", "-12,25"): a sign, digits, a decimal
// point or comma and a unit are allowed, blanks around them too; a third decimal is
// rounded. Anything else is no number, and a number outside the control's range is
// refused as such: in both cases nothing changes.
namespace TypedLevel {
enum class Result { Ok, NotANumber, OutOfRange };

// minimum and maximum and the result in hundredths of a dB.
inline Result Parse(const wchar_t* text, int minimum, int maximum, int16_t* level)
{
    if (text == nullptr) {
        return Result::NotANumber;
    }
    const wchar_t* p = text;
    while (std::iswspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == L'-' || *p == L'+') {
        negative = *p == L'-';
        ++p;
    }
    // Hundredths, with one more digit for rounding; capped long before it could overflow.
    long long thousandths = 0;
    int digits = 0;
    int decimals = -1; // none seen yet
    for (; *p != L'\0'; ++p) {
        if (*p >= L'0' && *p <= L'9') {
            if (decimals < 0) {
                if (thousandths < 1000000000LL) {
                    thousandths = thousandths * 10 + (*p - L'0');
                }
            } else if (decimals < 3) {
                static constexpr int kScale[] = {100, 10, 1};
                thousandths += (*p - L'0') * kScale[decimals];
                ++decimals;
            }
            ++digits;
        } else if ((*p == L'.' || *p == L',') && decimals < 0) {
            thousandths *= 1000;
            decimals = 0;
        } else {
            break;
        }
    }
    if (decimals < 0) {
        thousandths *= 1000;
    }
    while (std::iswspace(*p)) {
        ++p;
    }
    if ((p[0] == L'd' || p[0] == L'D') && (p[1] == L'b' || p[1] == L'B')) {
        p += 2;
        while (std::iswspace(*p)) {
            ++p;
        }
    }
    if (digits == 0 || *p != L'\0') {
        return Result::NotANumber;
    }
    long long hundredths = (thousandths + 5) / 10;
    if (negative) {
        hundredths = -hundredths;
    }
    if (hundredths < minimum || hundredths > maximum) {
        return Result::OutOfRange;
    }
    *level = static_cast<int16_t>(hundredths);
    return Result::Ok;
}
} // namespace TypedLevel
