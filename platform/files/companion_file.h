// Where a program finds the libraries and data files that come with it: beside
// the program itself (a build folder), else in the package's own library
// folder relative to the program (an installed tree, wherever its prefix).
// A library finds its own companions the same way, relative to itself.
#pragma once

#include <string>
#include <string_view>

namespace zkm37::files {

// The path of `name` beside the running program when it is there, else its
// path in the installed library folder (returned even when missing, so that a
// message can say where it was looked for).
std::string CompanionFile(std::string_view name);

// The same for a library's companions: the path of `name` beside the object
// (shared library or program) that holds `address` when it is there, else in
// the package's library folder below that object's folder (where an installed
// library's companions are; returned even when missing).
std::string LibraryCompanionFile(const void* address, std::string_view name);

}  // namespace zkm37::files
