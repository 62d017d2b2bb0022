#pragma once

// Installs the package silently with setup\kuvo-setup-x64.exe (built beside the demo) into
// its default folder under Program Files, shows what it installed where, streams through
// the installed driver and service with the ASIO test host, opens the installed control
// panel through the driver's controlPanel as an ASIO host does, and uninstalls silently,
// showing what is left. 0 when every step worked.
int RunInstallerDemo();
