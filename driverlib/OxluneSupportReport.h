#pragma once
#include "driverlib/OxluneStatus.h"

#include <cstdint>
#include <string>

// What a support report reads, named by the program that writes it: the panel and the
// service serve different control device names and live in the same folder.
struct OxluneSupportReportSources {
    std::wstring controlDeviceName; // the control device the writer itself uses
    std::wstring folder;            // the install folder (the writer's own), listed by file name only
    std::wstring serviceName = L"kuvosvc";
    std::wstring eventSource = L"kuvosvc";
    std::wstring asioName = L"Kuvo ASIO"; // the entry under HKLM\SOFTWARE\ASIO
    uint32_t maxEvents = 20;   // the newest entries of our source that are listed
    uint32_t maxFiles = 64;    // the folder's files that are listed
};

// The support report: one plain text (UTF-8, CR LF) that a person sends to support. Every
// line is "Name: value" under a "[Section]" heading. A piece that cannot be read is a line
// "Name: not read: <status text>" and everything else is still written. It holds nothing
// about the person: no user or machine name, no path outside our own folder (files are
// named without their folder; a registered file elsewhere says only "another folder").
class OxluneSupportReport {
public:
    explicit OxluneSupportReport(OxluneSupportReportSources sources);

    // Reads every piece and builds the text; nothing here fails as a whole.
    void Gather();
    const std::wstring& Text() const { return m_text; }
    // Writes the text (UTF-8) to path, replacing a file that is there. 0 or the system's error.
    [[nodiscard]] OxluneStatus WriteTo(const wchar_t* path) const;

    // "<sentence> (Status=<name>)." on one line, with the code in hex and, for a system
    // error, the system's own text.
    static std::wstring StatusText(const wchar_t* sentence, OxluneStatus status);
    // The folder of the running program, without a trailing backslash: the install folder.
    static std::wstring ProgramFolder();

private:
    void Section(const wchar_t* name);
    void Line(const wchar_t* name, const std::wstring& value);
    void Missing(const wchar_t* name, const wchar_t* sentence, OxluneStatus status);

    void GatherPrograms();
    void GatherWindows();
    void GatherDriver();
    void GatherService();
    void GatherEvents();
    void GatherFolder();
    void GatherAsioRegistration();

    OxluneSupportReportSources m_sources;
    std::wstring m_text;
};
