# SPDX-License-Identifier: MIT
# Debian's copyright file beside LICENSE. Included by the build; as a script it checks the files
# it is given:
#
#   cmake -DLICENSE=LICENSE -DCOPYRIGHT=debian/copyright -P copyrightcheck.cmake

# The text of a field's continuation lines: each without its leading space, " ." an empty line.
function(clipseq_unfold text out)
    # Twice: a match takes the line end before it, so one pass skips every second of two " ." lines.
    string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" text "${text}")
    string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" text "${text}")
    string(REGEX REPLACE "(^|\n) " "\\1" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of LICENSE's MIT License must be the Expat licence's text in the copyright file.
function(clipseq_check_copyright licenseFile copyrightFile)
    file(READ "${licenseFile}" license)
    set(mitEnd "DEALINGS IN THE\nSOFTWARE.\n")
    string(FIND "${license}" "Permission is hereby" from)
    string(FIND "${license}" "${mitEnd}" to)
    if(from EQUAL -1 OR to EQUAL -1)
        message(FATAL_ERROR "${licenseFile} holds no MIT License text")
    endif()
    string(LENGTH "${mitEnd}" length)
    math(EXPR length "${to} + ${length} - ${from}")
    string(SUBSTRING "${license}" ${from} ${length} mitText)
    file(READ "${copyrightFile}" copyright)
    if(NOT copyright MATCHES "\nLicense: Expat\n(( [^\n]*\n)+)")
        message(FATAL_ERROR "${copyrightFile} has no text of the Expat licence")
    endif()
    clipseq_unfold("${CMAKE_MATCH_1}" expatText)
    if(NOT expatText STREQUAL mitText)
        message(FATAL_ERROR "${copyrightFile}: the Expat licence is not the text of ${licenseFile}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    clipseq_check_copyright("${LICENSE}" "${COPYRIGHT}")
endif()
