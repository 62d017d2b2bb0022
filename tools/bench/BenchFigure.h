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
    // A floor of two parts, written as such, with the ratio the goal is about.
    std::string floorText;
    double ratio = 0.0;
};

// The common goal: the value at most limit times its floor.
inline Figure RatioFigure(const char* name, double value, double floor, const char* goal, double limit)
{
    Figure figure;
    figure.name = name;
    figure.value = value;
    figure.floor = floor;
    figure.goal = goal;
    figure.met = floor > 0.0 && value <= limit * floor;
    return figure;
}
