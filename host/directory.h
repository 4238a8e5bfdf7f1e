// The names in a folder, for a run that takes in what a folder holds
// (MAPCUT's levels of one chip set), in the programs' form of names.
#ifndef HOST_DIRECTORY_H_
#define HOST_DIRECTORY_H_

#include <string>
#include <vector>

namespace host {

// The names of the entries in the folder that directory_prefix names (""
// for the current one, else a path ending in a separator), without "."
// and "..", in no particular order: each a name the programs can open
// with directory_prefix before it. On Windows a name the ANSI code page
// cannot spell is left out. False when the folder cannot be read.
bool list_directory(const std::string& directory_prefix,
                    std::vector<std::string>* names);

}  // namespace host

#endif  // HOST_DIRECTORY_H_
