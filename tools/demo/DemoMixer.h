#pragma once

// Opens a hardware-inputs mixer window in this process against a simulator of its own
// that streams, and prints what a person sees move: the output and input meters' levels
// twice, a moment apart; then connects analog input 1 to analog output 1 through the
// first connection cell's weight dialog and prints the simulator's connection; then sets
// an echo delay on the echo page and prints it back from the simulator. 0 when every
// step worked.
int RunMixerDemo();
