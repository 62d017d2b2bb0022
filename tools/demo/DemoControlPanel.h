#pragma once

// Starts the control panel kuvocpl against a simulator of its own with two devices (the
// second with the effect plug-in) and the service kuvosvc, and prints what a person sees
// from outside the panel's process: the page tree and the status bar, the no-device page
// after all devices are unplugged, the tree after replugging. Then it works the pages as a
// person does: a sample rate and both buffer sizes chosen and applied (the simulator's and
// the pages' values printed), a rate change the simulator refuses (the message box's text
// printed and OK pressed), and the Status Info page's counters after the simulator raised
// one. Ends the panel with "kuvocpl -exit" and prints that program's exit code. 0 when
// every step worked.
int RunControlPanelDemo();
