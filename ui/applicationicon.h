// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

// The program's icon for its windows: the desktop's icon theme's, under the application id, which
// draws it best at every size; the drawings built into the program stand in where the theme has
// none (a program not installed, a theme without the hicolor one under it).
QIcon applicationIcon();
