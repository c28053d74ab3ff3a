// FileHandle and the OpenFileTable (to be completed by the file object work).
#pragma once

// Closes every listed file without reporting errors and deletes the files that
// were created but not finished.
void CloseAllFiles();
