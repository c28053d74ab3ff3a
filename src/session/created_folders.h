// The folders an installation creates (the destination, the folders below it
// and the archive's folder entries), noted while it runs, so that an
// installation broken off (cancelled, or ended by a fatal error such as a
// full disk) does not leave empty folders behind that were not there before
// it.
#pragma once

// Notes every folder created from now on (through MakeDir), by its full path.
void StartNotingFolders();
// Stops noting; the list is kept.
void StopNotingFolders();
// Removes each noted folder that is empty now, the deepest first, and forgets
// the list. The current folder is moved to the temporary-files folder first
// when one of them would be removed (Windows keeps the current folder in use).
void RemoveEmptyNotedFolders();
// Forgets the list without removing anything.
void ForgetNotedFolders();
