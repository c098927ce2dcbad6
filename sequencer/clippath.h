#pragma once

#include <QString>

// The file that plays a clip: folder/<character>.wav, the character in UTF-8.
// When no file of that exact name exists, a file whose name differs only in case is taken,
// so clip folders made on case-blind file systems work unchanged.
// A character that cannot be part of a file name here ('/', NUL, half of a surrogate pair)
// names no file: the result is empty, and opening it fails as for a missing clip.
// No character can lead outside the folder.
QString clipPath(const QString &clip, const QString &folder = QStringLiteral("sounds"));
