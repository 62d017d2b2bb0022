#include "testsupport/ServiceCommand.h"

#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"

ServiceCommandResult RunServiceCommand(const std::wstring& arguments, const ServiceCommandOptions& options)
{
    ServiceCommandResult result;
    const std::wstring program = SimModuleFolder() + kuvo_contract::kServiceProgram;
    // No job and, with a pipe, no wait for its end: a process that the command caused to
    // start (the service control manager, when none ran yet) outlives the command and may
    // hold the pipe open.
    WnChildOptions child;
    child.std = options.std;
    child.file = options.file;
    child.program = program.c_str();
    WnChildProcess command;
    if (const DWORD error = command.Start(L"\"" + program + L"\" " + arguments, child); error != 0) {
        result.exitCode = error;
        return result;
    }
    const bool ended = command.WaitOrKill(options.guardMs);
    result.output = command.Output();
    result.exitCode = ended ? command.ExitCode() : WAIT_TIMEOUT;
    return result;
}
