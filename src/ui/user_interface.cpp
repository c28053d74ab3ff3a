// The process's current user interface. See user_interface.h.
#include "ui/user_interface.h"

namespace {
UserInterface* currentUi = nullptr;
}

void SetUserInterface(UserInterface* ui) { currentUi = ui; }

UserInterface* CurrentUserInterface() { return currentUi; }
