// The names in a folder of the sandbox's host side (sysfs trees, profile folders, the run's
// root), shared by the runner and the SAS tree writer.
#pragma once

#include <string>
#include <vector>

// The entries of `dir` but "." and "..", in the order the folder gives them; none when it
// cannot be read.
std::vector<std::string> DirEntries(const std::string &dir);
