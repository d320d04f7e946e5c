#pragma once
// The system's list of 8-bit texts (Windows-1252), in order, duplicates allowed.
// A plain vector for now; name=value look-ups join it where the system needs them.
#include <string>
#include <vector>

class StringList : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
};
