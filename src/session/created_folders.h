// The folders an installation creates on the way (the destination and the
// folders of its files; not the folder entries of the archive, which are part
// of what it installs), noted while it runs, so that a cancelled or failed
// installation does not leave empty folders behind that were not there
// before it.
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
