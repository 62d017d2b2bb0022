#pragma once
#include "tools/bench/BenchFigure.h"

#include <vector>

// B7, the panel's start: from CreateProcessW of kuvocpl.exe (kuvosvc serving 8 devices) to
// its main window shown and painted with every device in the page tree and the state and
// the rate in the status bar, and to its first paint; against kuvobarewindow.exe started
// the same way, alternating in one run, plus the bare round trips of the requests the
// panel must make before it can show the tree.
bool RunPanelStart(int reps, std::vector<Figure>* figures);
