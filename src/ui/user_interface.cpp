// The process's current user interface. See user_interface.h.
#include "ui/user_interface.h"

namespace {
// The installed front end, stored as given; nothing here deletes it.
UserInterface* currentUi = nullptr;
// The fallback for a windowless silent run; null by default.
UserInterface* windowlessUi = nullptr;
}  // namespace

void SetUserInterface(UserInterface* ui) { currentUi = ui; }

UserInterface* CurrentUserInterface() { return currentUi; }

void SetWindowlessUserInterface(UserInterface* ui) { windowlessUi = ui; }

UserInterface* WindowlessUserInterface() { return windowlessUi; }
