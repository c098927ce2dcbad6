// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Shows why the program cannot start in a message box and returns once it is closed. For a start
// from the desktop's menu, where nobody reads stderr. Needs a window's application object.
void showStartError(const QString &message);
