#pragma once

#include <cctype>
#include <string>

namespace qvtest
{

/** A case's words as a GoogleTest name: every character that is no letter or digit becomes
    '_' ("level +12 dB" -> "level__12_dB"). For INSTANTIATE_TEST_SUITE_P's name generator. */
inline std::string caseName (const std::string& words)
{
    std::string n = words;
    for (auto& ch : n)
        if (! std::isalnum ((unsigned char) ch))
            ch = '_';
    return n;
}

} // namespace qvtest
