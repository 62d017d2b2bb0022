#pragma once
// One row of the bench's table: the figure, its floor measured in the same run, their
// ratio, the goal and whether it was met.
#include <string>

struct Figure {
    std::string name;
    double value = 0.0;
    double floor = 0.0;
    std::string goal;
    bool met = false;
};

// The common goal: the value at most limit times its floor.
inline Figure RatioFigure(const char* name, double value, double floor, const char* goal, double limit)
{
    return Figure{name, value, floor, goal, floor > 0.0 && value <= limit * floor};
}
