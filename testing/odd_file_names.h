// File names that a launcher, a shell or an argument parser could break or take for
// something else: blanks, shell words and quotes, line breaks, leading dashes, a
// percent code of an Exec line, names beyond ASCII. Each is a valid UTF-8 name of one
// file, which a selection must reach zarvo-share as it is.
#pragma once

#include <string>
#include <vector>

namespace zarvo::testing {

inline const std::vector<std::string> kOddFileNames = {
    "a b",         "two  spaces ", "&amp",      "'single'", "\"double\"",
    "back\\slash", "new\nline",    "tab\there", "-dash",    "--files",
    "--",          "%F",           "$HOME",     "`x`; *",   "caf\xc3\xa9 \xe2\x9c\x93",
};

}  // namespace zarvo::testing
