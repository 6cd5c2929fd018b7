#pragma once

#include <optional>
#include <string>

// How often this process asked for an extended attribute's value.
int xattr_reads();

// From now on the value read for the attribute `name` of any file, as if the
// file system kept it; nullopt: each file's own again.
void answer_xattr(const std::string& name, std::optional<std::string> value);
