#pragma once
// The system's list of 8-bit texts (Windows-1252), in order, duplicates allowed.
// A plain vector; name=value look-ups live in UniStringList.
#include <string>
#include <vector>

class StringList : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
};
