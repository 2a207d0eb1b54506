// Rulebook loaders on arbitrary bytes: from text, from a file, from a folder by id, then the
// stereo and equaliser rules reading whatever was loaded. Only the loaders' documented
// exceptions may come out, an id is never followed out of its folder, and nothing crashes.
#include "rules/EqRules.h"
#include "rules/PanRules.h"
#include "rules/Rulebook.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace
{
    /** A private folder for the file and folder loaders, removed at exit; never destroyed
        itself, so the exit handler can still read it. */
    const std::string& folder()
    {
        static const std::string* dir = []
        {
            char templ[] = "/tmp/quorven-fuzz-books-XXXXXX";
            if (::mkdtemp (templ) == nullptr)
                std::abort();
            return new std::string (templ);
        }();
        static const bool cleanup = std::atexit ([]
        {
            ::unlink ((*dir + "/book.json").c_str());
            ::rmdir (dir->c_str());
        }) == 0;
        (void) cleanup;
        return *dir;
    }

    void exercise (const tandel::Rulebook& book, const std::string& name)
    {
        tandel::Features f;
        f.detectedInstrument = name.substr (0, 16);
        f.frequencyBands["low"] = 0.4;
        f.spectralRolloffHz = 5000.0;
        (void) tandel::rules::eqRules (f, book);
        const auto pan = tandel::rules::panRules (f.detectedInstrument, name, 1, book, -1);
        if (! (pan.pan >= -1.0 && pan.pan <= 1.0))
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text ((const char*) data + 1, size - 1);
    try
    {
        switch (data[0] % 3)
        {
            case 0:
                exercise (tandel::Rulebook::fromString (text, "fuzz"), text);
                break;
            case 1:
            {
                const auto path = folder() + "/book.json";
                if (std::FILE* out = std::fopen (path.c_str(), "wb"))
                {
                    std::fwrite (text.data(), 1, text.size(), out);
                    std::fclose (out);
                }
                exercise (tandel::Rulebook::fromFile (path), text);
                break;
            }
            default:
            {
                // Only a bare id may load; the folder holds a single book named "book".
                const auto book = tandel::Rulebook::fromDirectory (folder(), text);
                if (text != "book")
                    std::abort();
                exercise (book, text);
                break;
            }
        }
    }
    catch (const nlohmann::json::exception&) {}
    catch (const std::runtime_error&) {}
    return 0;
}
