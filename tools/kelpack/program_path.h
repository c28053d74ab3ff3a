// Where kelpack's own program file lies, to find the modules installed with it.
#pragma once

#include <filesystem>
#include <string>

// The absolute path of the running program: what the system says (the
// program file itself, symbolic links resolved on Linux), else `argv0` made
// absolute. argv[0] alone is not enough: a program found through PATH gets
// its bare name there.
std::filesystem::path ProgramPath(const std::string& argv0);
