#pragma once
// Message boxes as Qt dialogs and pending events through QCoreApplication::processEvents.
void installQtMessageHooks();
