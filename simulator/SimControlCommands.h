/*
 * Declares the object that answers the simulator's text control commands. Each private handler
 * takes the argument words that follow the command name and returns the reply text. The
 * constructor, given the host and the kernel model, is its only public member.
 */
#pragma once
// The kernel model's control commands, for tests and the demo ("kuvosim ctl NAME ...",
// "help" lists them): one handler per command word, registered on the host. They act on
// the kernel model through its parts and answer "ok ..." or "error ...".
#include "simulator/SimHost.h"

#include <string>
#include <vector>

class SimKernel;

class SimControlCommands {
public:
    using Args = std::vector<std::string>;

    SimControlCommands(SimHost& host, SimKernel& kernel);
    // Copying is deleted. The object holds only references, so the host and the kernel must
    // outlive it.
    SimControlCommands(const SimControlCommands&) = delete;
    SimControlCommands& operator=(const SimControlCommands&) = delete;

private:
    std::string CommandHelp(const Args& a);
    std::string CommandPlug(const Args& a);
    std::string CommandUnplug(const Args& a);
    std::string CommandDevices(const Args& a);
    std::string CommandConnections(const Args& a);
    std::string CommandState(const Args& a);
    std::string CommandHardwareTime(const Args& a);
    std::string CommandRates(const Args& a);
    std::string CommandDsdRates(const Args& a);
    // Shared by CommandRates and CommandDsdRates; the flag picks which rate list gets set.
    std::string SetRateList(const Args& a, bool dsd);
    std::string CommandSetState(const Args& a);
    std::string CommandCounts(const Args& a);
    std::string CommandErrors(const Args& a);
    std::string CommandBufferSizes(const Args& a);
    std::string CommandStreamingMode(const Args& a);
    std::string CommandPolicy(const Args& a);
    std::string CommandBypass(const Args& a);
    std::string CommandEndpointVolume(const Args& a);
    std::string CommandMixerOutput(const Args& a);
    std::string CommandMixerPins(const Args& a);
    std::string CommandMixerConnect(const Args& a);
    std::string CommandMixerConnection(const Args& a);
    std::string CommandEcho(const Args& a);
    std::string CommandEchoChannels(const Args& a);
    std::string CommandMixer(const Args& a);
    std::string CommandLevels(const Args& a);
    std::string CommandSwitches(const Args& a);
    std::string CommandEndpoints(const Args& a);
    std::string CommandNotify(const Args& a);
    std::string CommandFault(const Args& a);
    std::string CommandFailNext(const Args& a);
    std::string CommandDelayNext(const Args& a);
    // Shared by CommandFailNext and CommandDelayNext, with the flag telling the two apart.
    std::string SetNextCompletion(const Args& a, bool fail);

    SimHost& m_host;
    SimKernel& m_kernel;
};
