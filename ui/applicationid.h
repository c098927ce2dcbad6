// SPDX-License-Identifier: MIT
#pragma once

// The id the desktop knows the program by (its desktop entry, metainfo and icon are named after
// it), also given to the sound server. Set once, in the top CMakeLists.txt.
inline constexpr char ApplicationId[] = CLIPSEQ_APPLICATION_ID;
