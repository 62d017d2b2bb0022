#pragma once
// What a model of the kernel driver sees of the control device that serves it: the
// connections and requests it is handed, and the host on which it registers its request
// handlers and control commands. SimDriver is the host; the models (SimKernel, the ASIO
// engine) know only this interface, so they sit below the transport that owns them.
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the kernel driver keeps per open handle of its control device.
struct SimConnection {
    uint32_t id = 0;
    DWORD processId = 0;
    // Opened on the client's process, as a driver acts in the caller's context: for
    // duplicating its event handles and reading and writing its buffers.
    WnHandle process;
};

// One control-device request as the handler sees it.
struct SimRequest {
    uint32_t code = 0;
    const uint8_t* in = nullptr;
    uint32_t inSize = 0;
    uint8_t* out = nullptr;
    uint32_t outCapacity = 0;
    uint32_t bytesReturned = 0;
};

// How the next requests of one code complete; set by tests through the control interface.
struct SimCompletion {
    enum class Mode { Normal, Delay, Fail };
    Mode mode = Mode::Normal;
    uint32_t delayMs = 0;
    uint32_t status = 0;
    // 0: every following request; N: only the next N requests, then normal again.
    uint32_t count = 0;
};

class SimHost {
public:
    using RequestHandler = std::function<uint32_t(SimConnection& connection, SimRequest& request)>;
    using CommandHandler = std::function<std::string(const std::vector<std::string>& arguments)>;
    using ConnectionHook = std::function<void(SimConnection& connection)>;

    // Registration of request families and control commands; done before Start.
    virtual void SetHandler(uint32_t code, RequestHandler handler) = 0;
    virtual void SetCommand(const std::string& name, CommandHandler handler) = 0;
    virtual void AddCloseHook(ConnectionHook hook) = 0;
    // The handler registered for a code, empty when none; for engines that extend one.
    virtual RequestHandler Handler(uint32_t code) = 0;
    // code 0 stands for every code without its own setting.
    virtual void SetCompletion(uint32_t code, const SimCompletion& completion) = 0;

protected:
    ~SimHost() = default;
};

// Parses a number in decimal or 0x-hex; false on anything else.
bool SimParseNumber(const std::string& text, uint32_t* value);
