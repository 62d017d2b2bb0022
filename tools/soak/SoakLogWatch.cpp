#include "tools/soak/SoakLogWatch.h"

#include "tools/soak/SoakWait.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

using soak::Narrow;

namespace {
// One look reads at most this much: a program that floods its log cannot stall the run.
constexpr DWORD kMaxRead = 1 << 20;

} // namespace

bool SoakIsCrashLine(const std::string& line)
{
    // Wine's own words for a fault ("Unhandled exception", "Unhandled page fault", the crash
    // debugger's "page fault on read access") and for a heap its checks found damaged.
    static const char* const kMarks[] = {"Unhandled exception", "page fault", "err:heap", "Unhandled stack overflow"};
    for (const char* mark : kMarks) {
        if (line.find(mark) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void SoakLogWatch::Watch(const std::wstring& label, const std::wstring& path)
{
    m_label = label;
    m_path = path;
    m_partial.clear();
    m_offset = 0;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        m_offset = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
}

std::vector<std::string> SoakLogWatch::NewCrashLines()
{
    std::vector<std::string> lines;
    if (m_path.empty()) {
        return lines;
    }
    WnHandle file(::CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.Valid()) {
        return lines;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || static_cast<unsigned long long>(size.QuadPart) <= m_offset) {
        return lines;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(m_offset);
    const unsigned long long left = static_cast<unsigned long long>(size.QuadPart) - m_offset;
    const DWORD want = left < kMaxRead ? static_cast<DWORD>(left) : kMaxRead;
    std::string bytes(want, '\0');
    DWORD got = 0;
    if (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) || !::ReadFile(file.Get(), bytes.data(), want, &got, nullptr)) {
        return lines;
    }
    bytes.resize(got);
    m_offset += got;
    m_partial += bytes;
    size_t start = 0;
    for (size_t end; (end = m_partial.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = m_partial.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (SoakIsCrashLine(line)) {
            lines.push_back(Narrow(m_label) + ": " + line);
        }
    }
    m_partial.erase(0, start);
    if (m_partial.size() > 65536) {
        m_partial.clear(); // a line this long is no crash report
    }
    return lines;
}
