// Learned maps and their files under a temporary TANDEL_HOME: file names (also from hostile
// identifiers), key order, byte-identical round trips, the defaults of a sparse file, and the
// refusal of files that do not fit the guest (damaged indices, another guest's file, truncated
// or randomly damaged text).

#include "rack/GuestMap.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tandel::cal;

namespace
{
// Checks how a learned map travels between memory, JSON text and a file, and what the loader turns
// away on the way back. Most tests start from sampleMap. They either send it through saveMap and
// loadMap, where cacheFileFor derives the path from identifier and name, or turn it into a JSON
// tree with parsed, edit that tree and hand it to mapFromVar. This fixture serves the tests that
// may touch the calibration folder, while DamagedMaps works on trees alone. Expected numbers in
// several tests come from the values sampleMap sets, so a change there must be carried through to
// them.
class GuestMaps : public qvtest::TempHome
{
};

/** A map as a learning run would leave it: three roles, several best fields. */
GuestMap sampleMap (const juce::String& id = "urn:test:comp", const juce::String& name = "Test Comp")
{
    GuestMap m;
    m.id = id;
    m.name = name;
    m.numParams = 6;
    // Flags joined into one number, which the round trip must bring back whole.
    m.measured = Tone | Dyn | Tail;
    m.rest.bands[3] = -0.25;
    // More digits than a double holds, so the nearest double is kept, and the file must give back
    // exactly that one.
    m.rest.bb = 0.123456789012345678;
    // Numbers a guest really gives, in the ranges where a text form can fail to come back
    // as the same double.
    m.rest.tilt = 0.000188242654138921 + 1e-20;
    m.rest.gr = -8.41832406848567e-7;
    m.rest.grHot = 0.0006546867455757277;
    // A very small exponent, which a fixed number of decimals would write as zero.
    m.rest.tsec = 1.0e-300;
    m.rest.tdb = -1.0e6 / 3.0;
    m.rest.t = m.rest.d = true;
    for (int k = 0; k < 3; ++k)
    {
        ParamRole r;
        // The roles stand for parameters 0, 2 and 4 of 6, so a role's place in the list differs
        // from its parameter number. A mix-up of the two shows: roles[1] is parameter 2.
        r.i = k * 2;
        r.n = juce::String ("Knob ") + juce::String (k);
        r.rest = 0.3f + 0.1f * (float) k;
        // Thirds have no finite decimal form, so text that is cut short comes back as a different
        // double.
        r.lo.bands[k] = -1.0 / 3.0;
        r.hi.bands[k] = 2.0 / 3.0;
        r.hi.tsec = 1.7;
        r.bandAuth[k] = 1.0;
        r.gainAuth = 0.1 * (k + 1);
        r.grAuth = k == 1 ? 10.0 : 0.0;
        // Band index, which summary() turns into a frequency: role 2 has peak 2 and is reported
        // around 250 Hz.
        r.peak = k;
        r.cont = k != 2;
        // Only role 2 depends on another parameter, number 1, which has no role of its own. The
        // value -1 means no dependency, so both forms pass through the file.
        r.needs = k == 2 ? 1 : -1;
        r.needsVal = k == 2 ? 0.98f : 0.0f;
        m.roles.push_back (r);
    }
    // The best fields are places in the roles list, not parameter numbers: bestGr 1 means
    // roles[1], which is parameter 2. They are set by hand here, not worked out from the authority
    // values above. Those left unset stay -1.
    m.bestGr = 1;
    m.bestGain = 0;
    m.bestTone = 2;
    m.valid = true;
    return m;
}

juce::var parsed (const GuestMap& m)
{
    // Goes through the real text form, so the tree has the value types the loader meets in a file.
    // Tests may edit it freely, as it shares nothing with m.
    return juce::JSON::parse (mapToJson (m));
}

bool fileNameIsSafe (const juce::File& f)
{
    // One to 40 letters or digits, an underscore, then up to 16 hex digits, which is the full
    // width of a 64-bit hash. No dot or slash can stand before the extension.
    static const std::regex safe ("^[A-Za-z0-9]{1,40}_[0-9a-f]{1,16}\\.json$");
    // The parent must be compared as well: a slash in the name would move the file to another
    // folder, while its last part alone could still fit the pattern.
    return f.getParentDirectory() == cacheDir() && std::regex_match (f.getFileName().toStdString(), safe);
}
} // namespace

TEST_F (GuestMaps, FileNamesFollowNameAndIdentifierHash)
{
    // With h = 101·h + c over 97, 98, 99: 97·101 + 98 = 9895, then 9895·101 + 99 = 999494, which
    // is f4046 in hex.
    EXPECT_EQ (idHash ("abc"), "f4046");
    EXPECT_EQ (cacheFileFor ("abc", "Warm Tape 2").getFileName(), "WarmTape2_f4046.json");
    // An empty identifier hashes to 0, and the name still gets its suffix.
    EXPECT_TRUE (cacheFileFor ("", "Warm Tape 2").getFileName().endsWith ("_0.json"));
    // A name with no letter or digit leaves nothing to keep, so a fixed word takes its place.
    EXPECT_TRUE (cacheFileFor ("abc", "!!! ---").getFileName().startsWith ("guest_"));
    const juce::String fifty = juce::String::repeatedString ("abcdefghij", 5);
    // The name part is cut to 40 characters before the hash is added, so long names that differ
    // only later share a file name when their hashes agree.
    EXPECT_EQ (cacheFileFor ("abc", fifty).getFileName(), fifty.substring (0, 40) + "_f4046.json");
    EXPECT_EQ (cacheDir(), juce::File (juce::String (home())).getChildFile (".tandel/calibration"));
    // The hash is the framework's 64-bit string hash.
    EXPECT_EQ (idHash ("http://gareus.org/oss/lv2/fat1"),
               juce::String::toHexString (juce::String ("http://gareus.org/oss/lv2/fat1").hashCode64()));
}

TEST_F (GuestMaps, HostileIdentifiersAndNamesNeverReachThePath)
{
    const char* hostile[] = { "../../../etc/passwd", "/", "..", "http://x/../../y", "a/b\\c:d", "~root/.ssh",
                              "urn:x:..:..", "\xc3\xa9t\xc3\xa9/../", "name\nwith\0nul" };
    // Each string is tried both as identifier and as name, 81 pairs in all.
    for (const char* id : hostile)
        for (const char* name : hostile)
            EXPECT_TRUE (fileNameIsSafe (cacheFileFor (juce::String::fromUTF8 (id), juce::String::fromUTF8 (name)))) << id << " | " << name;

    // A fixed seed repeats the same strings on every run, so a failure can be reproduced.
    std::mt19937 rng (7);
    for (int n = 0; n < 500; ++n)
    {
        juce::String id, name;
        for (int k = 0; k < (int) (rng() % 60); ++k)
        {
            // Identifiers draw from U+0001 to U+02FF, names from 1 to 127. Control characters and
            // separators are therefore included, and either string may be empty.
            id += juce::String::charToString ((juce::juce_wchar) (1 + rng() % 0x2FF));
            name += juce::String::charToString ((juce::juce_wchar) (1 + rng() % 0x7F));
        }
        EXPECT_TRUE (fileNameIsSafe (cacheFileFor (id, name))) << name;
    }
}

TEST_F (GuestMaps, ShortNamesOfPathsAndPluginIdentifiers)
{
    // Plain paths lose their folder and extension, but a leading dot or a trailing slash leaves
    // the text as it was. Identifiers follow other rules: the last part after a slash or colon is
    // kept, a closing slash is ignored, a dot stays (eq.v2), and # becomes a space.
    const std::pair<const char*, const char*> cases[] = {
        { "/Library/Audio/Plug-Ins/Components/Foo.component", "Foo" },
        { ".hidden", ".hidden" },
        { "dir/", "dir/" },
        { "/usr/lib/vst3/Tape Thing.vst3", "Tape Thing" },
        { "Plain", "Plain" },
        { "http://gareus.org/oss/lv2/fat1", "fat1" },
        { "http://gareus.org/oss/lv2/fil4#stereo", "fil4 stereo" },
        { "urn:zamaudio:ZamComp", "ZamComp" },
        { "https://github.com/michaelwillis/dragonfly-reverb", "dragonfly-reverb" },
        { "http://lsp-plug.in/plugins/lv2/compressor_stereo", "compressor_stereo" },
        { "http://example.org/plugins/eq.v2/", "eq.v2" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (shortName (in), juce::String (out)) << in;
}

TEST_F (GuestMaps, FileKeysStandInTheirOrder)
{
    const auto text = mapToJson (sampleMap()).toStdString();
    // The whole map is written on one line.
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    auto inOrder = [&] (const std::string& from, const std::vector<std::string>& keys)
    {
        // Starts at the first match. For "rest" that is the map's own block, since it is written
        // before the roles, which each hold a "rest" too.
        size_t at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        for (const auto& k : keys)
        {
            // The quotes and colon belong to the search, so bestGr does not match inside
            // bestGrHot. Starting from the previous hit is what proves the order.
            const size_t next = text.find ("\"" + k + "\":", at);
            EXPECT_NE (next, std::string::npos) << k;
            if (next == std::string::npos)
                return;
            at = next;
        }
    };
    inOrder ("{", { "v", "id", "name", "numParams", "rest", "bestGr", "bestGain", "bestTone", "bestFreq",
                    "bestGrHot", "bestBandGr", "bestHarm", "bestTail", "bestWet", "bestEcho", "bestPitch",
                    "measured", "roles" });
    inOrder ("\"rest\":", { "bands", "bb", "tilt", "gr", "grHot", "bgr", "bgrOff", "bgrHz", "thd", "tsec", "tdb",
                            "echo", "pc", "pp", "t", "d", "hbd", "hh", "ht", "hp" });
    inOrder ("\"roles\":", { "i", "n", "rest", "lo", "hi", "needs", "needsVal", "gainAuth", "tiltAuth", "grAuth",
                             "grHotAuth", "shapeAuth", "bandGrAuth", "harmAuth", "tailAuth", "wetAuth", "echoAuth",
                             "pitchAuth", "peak", "cont", "fm", "fbl", "fbh", "bandAuth" });
    // A search from the end limited to position 0 matches only at the very start, so the version
    // must be the first key.
    EXPECT_EQ (text.rfind ("{\"v\":5,", 0), 0u);
}

TEST_F (GuestMaps, SaveLoadSaveGivesIdenticalBytes)
{
    const auto map = sampleMap();
    ASSERT_TRUE (saveMap (map));
    const auto file = cacheFileFor (map.id, map.name);
    // Taken before the second save, which writes to the same path and replaces these bytes.
    const auto first = file.loadFileAsString();

    GuestMap loaded;
    ASSERT_TRUE (loadMap (map.id, map.name, loaded));
    EXPECT_TRUE (loaded.valid);
    EXPECT_EQ (loaded.roles.size(), 3u);
    EXPECT_EQ (loaded.roles[2].needs, 1);
    EXPECT_FLOAT_EQ (loaded.roles[2].needsVal, 0.98f);
    EXPECT_EQ (loaded.roles[1].i, 2);
    EXPECT_DOUBLE_EQ (loaded.rest.bb, map.rest.bb);
    EXPECT_DOUBLE_EQ (loaded.roles[0].lo.bands[0], -1.0 / 3.0);
    EXPECT_EQ (loaded.bestGr, 1);
    // sampleMap never sets bestFreq, so this shows that "no such role" survives the file as -1.
    EXPECT_EQ (loaded.bestFreq, -1);
    EXPECT_EQ (loaded.measured, Tone | Dyn | Tail);

    // Saves what was loaded, not the original, so a value lost or rounded on the way in would show
    // as different bytes.
    ASSERT_TRUE (saveMap (loaded));
    EXPECT_EQ (file.loadFileAsString(), first);
    // Written through a temporary sibling: nothing else is left in the folder.
    EXPECT_EQ (cacheDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (GuestMaps, InvalidMapIsNotSaved)
{
    auto map = sampleMap();
    // All other fields stay good, so the flag alone must stop the save.
    map.valid = false;
    EXPECT_FALSE (saveMap (map));
    EXPECT_FALSE (cacheFileFor (map.id, map.name).exists());
}

TEST_F (GuestMaps, SparseFileReadsItsDefaults)
{
    // Index 3 is the highest that numParams 4 allows. The map has no name and no best fields, and
    // its role has only an index and a name.
    const juce::String text = R"({"v": 5, "id": "urn:test:comp", "numParams": 4,
        "rest": {"bands": [1, 2], "bb": 0.5},
        "roles": [7, {"i": 3, "n": "Drive"}]})";
    const auto var = juce::JSON::parse (text);
    GuestMap m;
    ASSERT_TRUE (mapFromVar (var, "urn:test:comp", m));
    ASSERT_EQ (m.roles.size(), 1u);            // the non-object element is skipped
    const auto& r = m.roles[0];
    EXPECT_EQ (r.needs, -1);
    // Unlike needs, a missing peak reads as band 0 and not as -1.
    EXPECT_EQ (r.peak, 0);
    EXPECT_FALSE (r.cont);
    EXPECT_FALSE (r.fm);
    EXPECT_EQ (r.lo.thd, -120.0);
    EXPECT_EQ (r.lo.tdb, -120.0);
    EXPECT_EQ (m.rest.bands[1], 2.0);
    // The array holds two values; the bands after them read as zero.
    EXPECT_EQ (m.rest.bands[2], 0.0);
    EXPECT_EQ (m.rest.thd, -120.0);
    // A missing best field means no such role, never role 0.
    EXPECT_EQ (m.bestGr, -1);
    EXPECT_EQ (m.bestGain, -1);
    EXPECT_EQ (m.bestTone, -1);
    EXPECT_EQ (m.bestFreq, -1);
    EXPECT_EQ (m.measured, 3);
    EXPECT_TRUE (m.valid);
}

TEST_F (GuestMaps, OtherVersionsAndEmptyMapsAreIgnored)
{
    auto root = parsed (sampleMap());
    GuestMap m;
    // A marker: a refused tree must leave the caller's map as it was, which the check near the end
    // confirms.
    m.name = "untouched";
    root.getDynamicObject()->setProperty ("v", 2);
    EXPECT_FALSE (mapFromVar (root, "urn:test:comp", m));
    root.getDynamicObject()->setProperty ("v", 3);   // learned over 2..98 % of each knob: learned again
    EXPECT_FALSE (mapFromVar (root, "urn:test:comp", m));
    root.getDynamicObject()->setProperty ("v", 4);   // read no echo at both ends of a long time knob: learned again
    EXPECT_FALSE (mapFromVar (root, "urn:test:comp", m));
    // Back to the accepted version, so that the empty role list is the only reason left to refuse.
    root.getDynamicObject()->setProperty ("v", 5);
    root.getDynamicObject()->setProperty ("roles", juce::Array<juce::var>());
    EXPECT_FALSE (mapFromVar (root, "urn:test:comp", m));
    EXPECT_EQ (m.name, "untouched");
    // No file was ever saved for this guest, so a missing file is simply no map.
    EXPECT_FALSE (loadMap ("urn:none", "None", m));
}

// Each row damages one field of a good file; the loader must refuse it rather than hand the
// dialler an index outside the roles or the guest's parameters.
struct Damage
{
    // Serves as the failure message and, once cleaned up, as the test's name, so it must stay
    // distinct from the other rows.
    const char* what;
    std::function<void (juce::DynamicObject&)> apply;
};

// Needs no temporary home, because these cases call mapFromVar on a tree in memory and touch no
// file.
class DamagedMaps : public ::testing::TestWithParam<Damage>
{
};

static juce::DynamicObject& role (juce::DynamicObject& root, int k)
{
    // Refers into the tree itself, so setting a property changes root. The caller must keep root
    // alive and pass a k that exists; for sampleMap that is 0 to 2.
    return *root.getProperty ("roles").getArray()->getReference (k).getDynamicObject();
}

// Most rows sit just past a limit set by sampleMap: with three roles, 3 is the first bad place,
// and -2 lies just below the -1 that means none. With six parameters, 6 is the first bad index.
// Setting role 1 to parameter 0 collides with role 0, and needs 4 points role 2 at itself. A
// change to sampleMap's counts or indices can turn such a row into a valid map.
INSTANTIATE_TEST_SUITE_P (Fields, DamagedMaps, ::testing::Values (
    Damage { "bestGr past the roles", [] (auto& o) { o.setProperty ("bestGr", 3); } },
    Damage { "bestTone below -1", [] (auto& o) { o.setProperty ("bestTone", -2); } },
    Damage { "bestPitch huge", [] (auto& o) { o.setProperty ("bestPitch", 2147483647); } },
    Damage { "bestWet not whole", [] (auto& o) { o.setProperty ("bestWet", 0.5); } },
    Damage { "bestEcho a string", [] (auto& o) { o.setProperty ("bestEcho", "1"); } },
    Damage { "role index at numParams", [] (auto& o) { role (o, 0).setProperty ("i", 6); } },
    Damage { "role index negative", [] (auto& o) { role (o, 0).setProperty ("i", -1); } },
    Damage { "two roles for one parameter", [] (auto& o) { role (o, 1).setProperty ("i", 0); } },
    Damage { "switch past the parameters", [] (auto& o) { role (o, 2).setProperty ("needs", 6); } },
    Damage { "switch is the knob itself", [] (auto& o) { role (o, 2).setProperty ("needs", 4); } },
    Damage { "peak band 8", [] (auto& o) { role (o, 0).setProperty ("peak", 8); } },
    Damage { "lifted band -5", [] (auto& o) { role (o, 1).setProperty ("fbh", -5); } },
    Damage { "negative parameter count", [] (auto& o) { o.setProperty ("numParams", -1); } },
    Damage { "measured out of range", [] (auto& o) { o.setProperty ("measured", 64); } },
    Damage { "another guest's identifier", [] (auto& o) { o.setProperty ("id", "urn:test:other"); } },
    Damage { "identifier missing", [] (auto& o) { o.removeProperty ("id"); } }),
    [] (const auto& info)
    {
        // GoogleTest accepts only letters, digits and underscores in these names, so punctuation
        // is dropped and spaces are replaced: "bestTone below -1" becomes bestTone_below_1.
        auto s = juce::String (info.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return s.replaceCharacter (' ', '_').toStdString();
    });

TEST_P (DamagedMaps, AreRefused)
{
    auto root = parsed (sampleMap());
    GuestMap untouched;
    untouched.name = "untouched";
    // Without this check, a sample that was refused for some other reason would make every row
    // pass.
    ASSERT_TRUE (mapFromVar (root, "urn:test:comp", untouched)) << "the undamaged map must load";
    // The successful load has overwritten the map, so the marker is set afresh before the real
    // check.
    untouched = GuestMap();
    untouched.name = "untouched";
    GetParam().apply (*root.getDynamicObject());
    EXPECT_FALSE (mapFromVar (root, "urn:test:comp", untouched)) << GetParam().what;
    EXPECT_EQ (untouched.name, "untouched");
}

TEST_F (GuestMaps, TwoGuestsSharingAFileNameNeverGetEachOthersMap)
{
    // Same 40 leading letters, identifiers that hash alike (under h = 101·h + c, "A" then
    // U+00C8 and "Bc" both give 65·101 + 200 = 66·101 + 99, and so does whatever follows).
    const juce::String longName = juce::String::repeatedString ("x", 45);
    // Both start with 6765 after two characters, and the rest is the same text. The closing A and
    // B of the names fall beyond the 40 characters kept, so the paths are equal.
    const juce::String idA = "A" + juce::String::charToString (0xC8) + "/plugin", idB = "Bc/plugin";
    ASSERT_EQ (cacheFileFor (idA, longName + "A"), cacheFileFor (idB, longName + "B"));
    ASSERT_TRUE (saveMap (sampleMap (idA, longName + "A")));
    GuestMap m;
    // The file exists and is sound; only the identifier stored inside tells that it belongs to the
    // other guest.
    EXPECT_FALSE (loadMap (idB, longName + "B", m));
    // The refused load must also leave the file in place for its owner.
    EXPECT_TRUE (loadMap (idA, longName + "A", m));
}

TEST_F (GuestMaps, TruncatedAndRandomlyDamagedFilesNeverGiveABadMap)
{
    const auto map = sampleMap();
    const auto text = mapToJson (map);
    const auto file = cacheFileFor (map.id, map.name);
    // Nothing is saved through saveMap in this test, so the folder has to be made first.
    file.getParentDirectory().createDirectory();

    auto check = [&] (const juce::String& content)
    {
        // The null line ending leaves the text unconverted, so the file holds just the damaged
        // content.
        ASSERT_TRUE (file.replaceWithText (content, false, false, nullptr));
        GuestMap m;
        // Refusal is always a good outcome here. Damage may also be accepted, for instance one
        // changed digit in a measurement, and then the bounds below must hold.
        if (! loadMap (map.id, map.name, m))
            return;
        // Whatever was accepted is safe to dial with.
        ASSERT_FALSE (m.roles.empty());
        for (const auto& r : m.roles)
        {
            // Compared with the loaded numParams, not the sample's 6, because the damage can
            // change that count too.
            ASSERT_TRUE (r.i >= 0 && r.i < m.numParams);
            ASSERT_TRUE (r.needs >= -1 && r.needs < m.numParams);
            ASSERT_TRUE (r.peak >= -1 && r.peak <= 7);
        }
        for (int best : { m.bestGr, m.bestGain, m.bestTone, m.bestFreq, m.bestGrHot, m.bestBandGr, m.bestHarm,
                          m.bestTail, m.bestWet, m.bestEcho, m.bestPitch })
            ASSERT_TRUE (best >= -1 && best < (int) m.roles.size());
    };

    // Begins with an empty file and then keeps seven characters more each time.
    for (int cut = 0; cut < text.length(); cut += 7)
        check (text.substring (0, cut));

    std::mt19937 rng (20260731);
    // Digits and JSON punctuation, so that part of the damaged text still parses and reaches the
    // checks behind the parser.
    const std::string alphabet = "0123456789-.,:{}[]\"e ";
    for (int n = 0; n < 400; ++n)
    {
        auto s = text.toStdString();
        // Changes one to four characters; a draw may hit the same place twice or put back the
        // character already there.
        for (int k = 0; k < 1 + (int) (rng() % 4); ++k)
            s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
        check (juce::String (s));
    }
}

TEST_F (GuestMaps, SummaryNamesEveryRole)
{
    GuestMap onlyTone;
    ParamRole air;
    air.i = 4;
    air.n = "Air";
    air.peak = 7;
    onlyTone.roles.push_back (air);
    onlyTone.bestTone = 0;
    // Band 7 reads as 8000 Hz and band 2 as 250 Hz below: five bands apart, a factor of 32, so
    // each band is one octave. The map is not marked valid, and summary() does not need it to be.
    EXPECT_EQ (onlyTone.summary(), "parameter 4 (Air) shapes its tone around 8000 Hz");

    auto m = sampleMap();
    // Points at role 0, which is also bestGain, so one parameter may appear in two clauses.
    m.bestFreq = 0;
    m.bestGrHot = 2;   // no clause of its own
    EXPECT_EQ (m.summary(), "parameter 2 (Knob 1) is this plugin's threshold, parameter 0 (Knob 0) is this plugin's makeup, "
                            "parameter 4 (Knob 2) shapes its tone around 250 Hz, parameter 0 (Knob 0) moves where that sits");
    EXPECT_EQ (GuestMap().summary(), "nothing this plugin does answered to a test tone");
}

TEST_F (GuestMaps, ArraysWhereObjectsBelongAreNotRoles)
{
    // The array among the roles is skipped and a "rest" that is an array does not spoil the map,
    // but a root that is an array is refused.
    const auto var = juce::JSON::parse (R"({"v": 5, "id": "g", "numParams": 2, "roles": [[1, 2], {"i": 1}], "rest": [0]})");
    GuestMap m;
    ASSERT_TRUE (mapFromVar (var, "g", m));
    ASSERT_EQ (m.roles.size(), 1u);
    EXPECT_EQ (m.roles[0].i, 1);
    EXPECT_FALSE (mapFromVar (juce::JSON::parse ("[3]"), "g", m));
}

// A FIFO in a map's place (nothing ever writes it) or a link to /dev/zero: the loader runs under
// the rack's lock, so a read that waits for a writer, or never ends, holds the rack for ever.
// Each is no map, at once; the child's bound turns a hang into a failure.
QVTEST_CHILD (loadMapFromSpecialFile)
{
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    // A reader of /dev/zero fails here at 2 GiB instead of taking the shared machine's memory.
    const rlimit cap { 2ull << 30, 2ull << 30 };
    ::setrlimit (RLIMIT_AS, &cap);
   #endif
    // A steady clock, so a change of the system time cannot distort the measured span.
    const auto t0 = std::chrono::steady_clock::now();
    GuestMap m;
    // Identifier and name must match those the parent test uses for the path. Otherwise the loader
    // would find no file, and the child would pass without having met the special one.
    const bool loaded = loadMap ("urn:test:comp", "Test Comp", m);
    // Zero reports success and needs both: no map, and an answer in under two seconds. A slow
    // refusal fails as well.
    return ! loaded && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (2) ? 0 : 1;
}

TEST_F (GuestMaps, ASpecialFileInAMapsPlaceIsNoMapAtOnce)
{
    const auto file = cacheFileFor ("urn:test:comp", "Test Comp");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const std::string path = file.getFullPathName().toStdString();

    // Readable by its owner, so the refusal cannot come from missing permission.
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
    // The outer bound is for a load that never returns and so never reaches the child's own
    // two-second check.
    auto outcome = qvtest::runChildWithin ("loadMapFromSpecialFile", 30000);
    EXPECT_TRUE (outcome.ok()) << "fifo: " << qvtest::describe (outcome);
    // The path must be free again, since symlink fails on an existing name. The check before it
    // does not stop the test, so the second case runs even if the first one failed.
    EXPECT_EQ (::unlink (path.c_str()), 0);

    ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0);
    outcome = qvtest::runChildWithin ("loadMapFromSpecialFile", 30000);
    EXPECT_TRUE (outcome.ok()) << "/dev/zero: " << qvtest::describe (outcome);
}
