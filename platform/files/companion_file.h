// Where a program finds the libraries and data files that come with it: beside
// the program itself (a build folder), else in the package's own library
// folder relative to the program (an installed tree, wherever its prefix).
#pragma once

#include <string>
#include <string_view>

namespace zkm37::files {

// The path of `name` beside the running program when it is there, else its
// path in the installed library folder (returned even when missing, so that a
// message can say where it was looked for).
std::string CompanionFile(std::string_view name);

}  // namespace zkm37::files
