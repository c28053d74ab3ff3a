// The packer's user interface: what the module's reading code shows goes to
// standard error; the password question is asked on the terminal.
#pragma once

void InstallPackerUi();

// Whether a question can be asked (standard input is a terminal).
bool PackerCanAsk();

// How many "CRC failed in the encrypted file" messages were shown.
int PackerEncryptedCrcFailures();
