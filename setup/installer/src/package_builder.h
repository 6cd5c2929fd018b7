// The builder mode of the installer program: a copy of itself carrying a skin
// archive and a product archive, as named by Setup.ini beside it.
#pragma once

#include <map>
#include <string>

// Values of one section of an INI text; section and key names compare without
// regard to case, values are trimmed and lose one pair of surrounding quotes.
std::map<std::string, std::string> ReadIniSection(const std::string& text, const std::string& section);

// Runs the build; 1 after a successful build, 0 otherwise.
int RunPackageBuilder();
