#pragma once
// The soak run's ASIO host: a process of its own ("kuvosoak host NAME DEVICE") that loads the
// driver as a host does and streams in loopback on every channel for as long as the run
// lasts, checking every sample. When its device goes it gets a reset request or a failed
// call; it then lets the driver go and starts again until the device is back.
#include <string>

int RunSoakHost(const std::wstring& runName, const std::wstring& device);
