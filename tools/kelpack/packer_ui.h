// The packer's user interface: the module's reading code reports through the
// log of src/ui/; the packer shows those lines on standard error and answers
// every question with "no" (it never runs an interactive extraction).
#pragma once

// Installs the packer's user interface and connects the error reporter to it.
void InstallPackerUi();
