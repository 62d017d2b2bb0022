#pragma once
#include "tools/bench/BenchFigure.h"

#include <vector>

// B9: loading a preset that changes every output and every weight of both mixers of a
// device with both mixers full (20 outputs, 36 inputs), from the file through the undo
// state to the last request, against the bare round trips of the requests the load makes.
bool RunPresetLoad(int reps, std::vector<Figure>* figures);
