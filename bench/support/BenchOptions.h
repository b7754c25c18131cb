#pragma once

#include <cstdlib>
#include <cstring>

// The whole number after `name` on the command line ("--clips 1000"), else `fallback`.
inline int intOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}
