/*
 * Writes a file through a uniquely named temporary sibling and a rename, reads a whole file up to
 * a size limit, and creates a chain of folders. Each returns an OxlunePresetResult carrying either
 * a system error code with a message from SystemMessage, or an OXLUNE_STATUS code for the cases it
 * recognises itself. The write leaves the target either as it was or wholly replaced, and removes
 * its temporary file on every failure after creating it.
 */
#include "driverlib/OxluneAtomicFile.h"

#include "winsupport/WnHandle.h"

#include <windows.h>

#include <atomic>

namespace {

// For example "Cannot write", "C:\p.tmp" and 5 give: Cannot write "C:\p.tmp" (system error 5).
std::wstring SystemMessage(const wchar_t* what, const std::wstring& path, DWORD error)
{
    return std::wstring(what) + L" \"" + path + L"\" (system error " + std::to_wstring(error) + L").";
}

// Unique within the machine: process, thread and a counter of this process.
std::wstring TemporaryPath(const std::wstring& path)
{
    // For "a.json" in process 1200, thread 44, with the counter at 0 this gives
    // "a.json.1200-44-0.tmp"; the counter separates repeated calls from one thread.
    static std::atomic<uint32_t> counter{0};
    return path + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetCurrentThreadId()) +
           L"-" + std::to_wstring(counter.fetch_add(1)) + L".tmp";
}

} // namespace

OxlunePresetResult OxluneWriteFileAtomically(const std::wstring& path, const std::string& bytes, bool replace)
{
    // WriteFile takes a DWORD length, so a larger size would be cut short by the cast below.
    if (bytes.size() > MAXDWORD) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_LENGTH, L"The file would be too large.");
    }
    const std::wstring temporary = TemporaryPath(path);
    {
        // CREATE_NEW fails rather than reuse a leftover file of the same name, and share mode 0
        // keeps others out while it is written.
        WnHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        if (!file.Valid()) {
            const DWORD error = ::GetLastError();
            return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot write", temporary, error));
        }
        DWORD written = 0;
        // A short write counts as failure, and the flush puts the data on disk before the rename
        // makes it visible under the target's name.
        if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !::FlushFileBuffers(file.Get())) {
            // A short write can leave no last error; ERROR_WRITE_FAULT then stands in so the
            // result never carries 0.
            const DWORD error = ::GetLastError() != 0 ? ::GetLastError() : ERROR_WRITE_FAULT;
            // Closed first so that our own handle does not keep the delete from going through.
            file.Close();
            ::DeleteFileW(temporary.c_str()); // the half-written file is ours; a failed delete leaves a .tmp only
            return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot write", temporary, error));
        }
    }
    // While another process reads the target (a second panel listing its presets, a virus
    // scanner) or renames in the same moment, the rename fails with access denied; Wine
    // does so even for a reader that shares deletion. Readers hold a file for a moment
    // only, so the rename is tried again for up to three seconds.
    DWORD error = 0;
    // Deadline of the retries below.
    const ULONGLONG end = ::GetTickCount64() + 3000;
    // Pauses of 1, 2, 4, 8 and 16 ms, then 16 ms on each further try until the deadline.
    for (DWORD pause = 1;; pause = pause < 16 ? pause * 2 : pause) {
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the rename fail with an
        // "exists" error, which ends the loop at once.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (::MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
            return OxlunePresetResult::Success();
        }
        error = ::GetLastError();
        // Any error other than access denied or a sharing violation is not waited out.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || ::GetTickCount64() >= end) {
            break;
        }
        ::Sleep(pause);
    }
    ::DeleteFileW(temporary.c_str()); // the target stays as it was; a failed delete leaves a .tmp only
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return OxlunePresetResult::Failure(error, L"\"" + path + L"\" exists already.");
    }
    return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot replace", path, error));
}

OxlunePresetResult OxluneReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* bytes)
{
    // Shares deletion, along with reading and writing, so that a writer renaming over this file is
    // not blocked by the reader.
    WnHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        // A missing file or folder becomes OXLUNE_STATUS_OBJECT_NOT_FOUND so callers can tell it
        // from other read failures.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return OxlunePresetResult::Failure(OXLUNE_STATUS_OBJECT_NOT_FOUND, L"\"" + path + L"\" does not exist.");
        }
        return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot read", path, error));
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        const DWORD error = ::GetLastError();
        return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot read", path, error));
    }
    // Checked before allocating, so an oversized or negative size never reaches the string
    // constructor.
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_LENGTH,
                                           L"\"" + path + L"\" is too large to be a preset file.");
    }
    std::string read(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile; got stays 0 and the result is an empty string.
    if (!read.empty() && (!::ReadFile(file.Get(), read.data(), static_cast<DWORD>(read.size()), &got, nullptr))) {
        const DWORD error = ::GetLastError();
        return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot read", path, error));
    }
    // A file that shrank between the size query and the read yields only the bytes actually read.
    read.resize(got);
    *bytes = std::move(read);
    return OxlunePresetResult::Success();
}

OxlunePresetResult OxluneCreateFolders(const std::wstring& folder)
{
    // The search starts at index 3 to pass a drive root such as "C:\". For "C:\a\b" the first
    // separator found is at 4, giving "C:\a", then npos gives the whole "C:\a\b".
    for (size_t at = folder.find_first_of(L"\\/", 3); ; at = folder.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = folder.substr(0, at);
        if (!part.empty() && !::CreateDirectoryW(part.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            // An existing part, or one the user may not create (such as a protected parent), is
            // passed over; the check after the loop decides.
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
                return OxlunePresetResult::Failure(error, SystemMessage(L"Cannot create the folder", part, error));
            }
        }
        if (at == std::wstring::npos) {
            break;
        }
    }
    // The folder itself must now exist and be a directory, whatever the tolerated errors above
    // were.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return OxlunePresetResult::Failure(ERROR_PATH_NOT_FOUND,
                                           SystemMessage(L"Cannot create the folder", folder, ERROR_PATH_NOT_FOUND));
    }
    return OxlunePresetResult::Success();
}
