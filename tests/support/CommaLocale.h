#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace qvtest
{

/** While it lives, the process-wide C++ locale has a decimal comma (every new stream takes it),
    and so has the C locale when one with a comma is installed: as a host's German or French
    locale has it. */
class ScopedCommaLocale
{
public:
    ScopedCommaLocale()
        : previousGlobal (std::locale::global (std::locale (std::locale::classic(), new CommaDecimal))),
          previousC (std::setlocale (LC_ALL, nullptr) != nullptr ? std::setlocale (LC_ALL, nullptr) : "C")
    {
        if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
            std::setlocale (LC_ALL, "fr_FR.UTF-8");
    }

    ~ScopedCommaLocale()
    {
        std::setlocale (LC_ALL, previousC.c_str());
        std::locale::global (previousGlobal);
    }

    ScopedCommaLocale (const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

private:
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };

    std::locale previousGlobal;
    std::string previousC;
};

} // namespace qvtest
