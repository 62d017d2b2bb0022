#pragma once
#include "tools/bench/BenchFigure.h"

#include <vector>

// B8, a host opening the ASIO driver (kuvosvc serving 8 devices, streaming running as while
// the system's audio engine holds the endpoints): from CoCreateInstance through init,
// getChannels, getBufferSize, createBuffers and start to the first bufferSwitch that the
// kernel signalled, and from stop through disposeBuffers and Release; each against the
// bare round trips of the requests the driver makes on that path plus one half-buffer
// period.
bool RunAsioOpen(int reps, std::vector<Figure>* figures);
