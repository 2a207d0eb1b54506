#include "rules/Rulebook.h"

#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using tandel::Rulebook;
namespace rb = tandel::rb;

namespace
{
    // A small but realistic book: nested sections, arrays, numbers of every JSON kind, strings
    // with escapes, so that mutations land on every part of the grammar.
    const char* const kValidBook = R"({
  "name": "Warm \"tape\" mix",
  "style_name": "Warm",
  "gain": {"rms_target": -18, "clip_warning_db": -0.3, "headroom": 6.0e0},
  "compression": {
    "profiles": {"vocal": {"ratio": 3, "attack_ms": 10, "release": "auto"}},
    "skip": ["kick", 7, "bass"],
    "enabled": true
  },
  "stereo": {
    "pan_magnitude": {"guitar": 0.8, "kick": 0},
    "name_position": {"room": -0.3, "amb": 40},
    "bv_pan_tiers": [0.45, 0.75, 0.9, 1.0],
    "side_hints": {"left": -1, "right": 1, "\u00e9": 0.5}
  },
  "sends": {"reverb_type": "plate", "levels": [-18, -24, null], "big": 18446744073709551615},
  "empty": {},
  "list": [1, 2, 3],
  "number": -1.5e-3
})";

    const char* const kTokens[] = {
        "{", "}", "[", "]", "\"", ",", ":", " ", "\\", "null", "true", "false", "0", "-0", "1e400",
        "-1e400", "18446744073709551616", "-9223372036854775809", "1.7976931348623157e309", "\\u0000",
        "\\ud800", "\\udc00\\ud800", "\"name\": 5", "\"name\": null", "\"name\": \"x\"", "\xC3\xA9",
        "\xFF\xFE", "\xE4\xB8", "/* c */", "// c\n", "\"stereo\": []", "{\"a\":{\"b\":[[[[[[[[]]]]]]]]}}",
        "" /* stands for a NUL byte */, "\t\r\n", "NaN", "Infinity", "0x10", "01", ".5", "+1",
    };

    class Mutator
    {
    public:
        explicit Mutator (std::uint32_t seed) : rng (seed) {}

        std::string randomBytes()
        {
            std::string s ((size_t) pick (0, 64), '\0');
            for (auto& c : s)
                c = (char) pick (0, 255);
            return s;
        }

        std::string mutate (std::string s)
        {
            const int edits = pick (1, 8);
            for (int e = 0; e < edits; ++e)
            {
                const auto at = (size_t) pick (0, (int) s.size());
                switch (pick (0, 5))
                {
                    case 0: if (at < s.size()) s[at] = (char) pick (0, 255); break;
                    case 1: s.insert (at, 1, (char) pick (0, 255)); break;
                    case 2: s.erase (at, (size_t) pick (1, 16)); break;
                    case 3: s.insert (at, s.substr ((size_t) pick (0, (int) s.size()), (size_t) pick (1, 40))); break;
                    case 4: s.insert (at, token()); break;
                    default: s.resize (at); break;
                }
            }
            return s;
        }

        /** Keys to probe the accessors with: the document's own names and arbitrary ones. */
        std::string key (const Rulebook::Json& doc)
        {
            static const char* const known[] = { "name", "gain", "compression", "stereo", "sends", "empty",
                                                 "list", "number", "pan_magnitude", "skip", "bv_pan_tiers", "",
                                                 "\xC3\xA9", "Stereo" };
            if (doc.is_object() && ! doc.empty() && pick (0, 2) == 0)
            {
                auto it = doc.begin();
                std::advance (it, pick (0, (int) doc.size() - 1));
                return it.key();
            }
            return pick (0, 3) == 0 ? randomBytes().substr (0, 6) : known[pick (0, (int) std::size (known) - 1)];
        }

        bool coin() { return pick (0, 1) == 1; }

    private:
        std::mt19937 rng;

        int pick (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }

        std::string token()
        {
            const auto i = (size_t) pick (0, (int) std::size (kTokens) - 1);
            // The empty token stands for a NUL byte, which a C string cannot carry.
            return kTokens[i][0] == '\0' ? std::string (1, '\0') : std::string (kTokens[i]);
        }
    };

    /** Every accessor and reader on a loaded book, none of which may throw. */
    void probeAccessors (const Rulebook& book, Mutator& m)
    {
        for (int i = 0; i < 8; ++i)
        {
            const auto sectionName = m.key (book.doc);
            const auto copy = book.section (sectionName);
            const auto& ref = book.sectionRef (sectionName);
            const bool has = book.hasSection (sectionName);

            ASSERT_TRUE (copy.is_null() || copy.is_object());
            ASSERT_EQ (copy, ref);
            ASSERT_EQ (has, ref.is_object() && ! ref.empty());

            const auto key = m.key (ref);
            const Rulebook::Json& target = m.coin() ? ref : book.doc;
            const double n = rb::num (target, key, 1.25);
            const auto* v = rb::detail::member (target, key);
            if (v == nullptr || ! v->is_number())
            {
                ASSERT_EQ (n, 1.25);
            }
            (void) rb::boolean (target, key, true);
            (void) rb::str (target, key, "fallback");
            (void) rb::listContains (target, key, "kick");
        }
    }

    /** Loads `text`; only the JSON library's own exceptions may escape, and a loaded book's
        name follows the document's "name" or the fallback. */
    void loadAndProbe (const std::string& text, Mutator& m)
    {
        Rulebook book;
        try
        {
            book = Rulebook::fromString (text, "fallback");
        }
        catch (const nlohmann::json::exception&)
        {
            return;
        }
        catch (const std::exception& e)
        {
            FAIL() << "unexpected exception: " << e.what();
        }
        catch (...)
        {
            FAIL() << "unexpected non-standard exception";
        }

        ASSERT_TRUE (book.doc.is_object());
        const auto it = book.doc.find ("name");
        if (it != book.doc.end())
        {
            ASSERT_TRUE (it->is_string());
            ASSERT_EQ (book.name, it->get<std::string>());
        }
        else
        {
            ASSERT_EQ (book.name, "fallback");
        }
        ASSERT_NO_FATAL_FAILURE (probeAccessors (book, m));
    }

    TEST (RulebookFuzz, ValidBookLoads)
    {
        const auto book = Rulebook::fromString (kValidBook, "fallback");
        EXPECT_EQ (book.name, "Warm \"tape\" mix");
        EXPECT_TRUE (book.hasSection ("stereo"));
        EXPECT_FALSE (book.hasSection ("empty"));
    }

    TEST (RulebookFuzz, ArbitraryBytes)
    {
        Mutator m (7u);
        for (int i = 0; i < 20000; ++i)
        {
            const auto text = m.randomBytes();
            SCOPED_TRACE (testing::PrintToString (text));
            ASSERT_NO_FATAL_FAILURE (loadAndProbe (text, m));
        }
    }

    TEST (RulebookFuzz, MutatedValidBook)
    {
        Mutator m (20240611u);
        for (int i = 0; i < 20000; ++i)
        {
            const auto text = m.mutate (kValidBook);
            SCOPED_TRACE (testing::PrintToString (text));
            ASSERT_NO_FATAL_FAILURE (loadAndProbe (text, m));
        }
    }

    // The loader accepts documents nested arbitrarily deep (its parser does not recurse), but
    // copying such a section does, one stack frame per level: about 100 000 levels overflow an
    // 8 MB stack. Run in a child so the crash is reported rather than taking the suite down.
    QVTEST_CHILD (fuzzCopyDeeplyNestedSection)
    {
        const int depth = 200000;
        const std::string text = R"({"stereo": {"x": )" + std::string (depth, '[') + std::string (depth, ']') + "}}";
        try
        {
            const auto book = Rulebook::fromString (text, "deep");
            return book.section ("stereo").is_object() ? 0 : 2;
        }
        catch (const nlohmann::json::exception&)
        {
            return 0; // refusing the document is as good as coping with it
        }
    }

    TEST (RulebookFuzz, DeeplyNestedDocumentIsRefusedOrCopied)
    {
        EXPECT_EQ (qvtest::runChild ("fuzzCopyDeeplyNestedSection"), 0);
    }
}
