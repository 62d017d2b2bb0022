#pragma once

// Mixer presets against a simulator of its own in this process: saves a device's mixer as
// a preset, changes the mixer, loads the preset and prints the levels read back from the
// simulator at each step; then exports every preset and imports the file into a fresh,
// empty preset folder and lists what arrived. 0 when every step worked.
int RunPresetsDemo();
