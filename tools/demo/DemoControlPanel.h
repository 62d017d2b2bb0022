#pragma once

// Starts the control panel kuvocpl against a simulator of its own with two devices (the
// second with the effect plug-in) and the service kuvosvc, and prints what a person sees
// from outside the panel's process: the page tree and the status bar, the no-device page
// after all devices are unplugged, the tree after replugging, the status bar after a
// sample-rate change through the service. Ends the panel with "kuvocpl -exit" and prints
// that program's exit code. 0 when every step worked.
int RunControlPanelDemo();
