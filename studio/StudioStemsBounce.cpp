// The stems bounce: every lane that plays, soloed in turn and bounced through its processor, its
// bus and (for mastered stems) the master into a numbered folder under "Bounces".

#include "studio/StudioEngine.h"

namespace tandel
{

juce::File StudioEngine::nextStemsFolder (bool mastered) const
{
    const auto dir = bouncesFolder();
    if (dir == juce::File())
        return {};
    const juce::String base = mastered ? "mastered stems" : "mixed stems";
    // A name anything already has is passed over: a file of that name would leave the bounce
    // nowhere to write, a link (to a folder elsewhere, or dangling) would lead it elsewhere.
    for (int n = 1; n <= 9999; ++n)
    {
        const auto f = dir.getChildFile (base + " " + juce::String (n));
        if (! f.exists() && ! f.isSymbolicLink())
            return f;
    }
    return dir.getChildFile (base);
}

juce::File StudioEngine::stemFileIn (const juce::File& dir, const juce::String& laneName, int lane)
{
    static const juce::String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.");
    // Leading dots hide the file; a name past 255 bytes cannot be created at all. The kept
    // characters are ASCII, so 100 characters are 100 bytes.
    auto clean = laneName.retainCharacters (allowed).trim();
    while (clean.startsWithChar ('.'))
        clean = clean.substring (1).trimStart();
    clean = clean.substring (0, 100).trim();
    if (clean.isEmpty())
        clean = "stem " + juce::String (lane + 1);
    auto f = dir.getChildFile (clean + ".wav");
    for (int k = 2; f.exists() && k < 100000; ++k)
        f = dir.getChildFile (clean + " " + juce::String (k) + ".wav");
    return f;
}

int StudioEngine::bounceStemsIndividually (const juce::File& dir, bool mastered, juce::StringArray& written, double tailSeconds)
{
    if (! prepared || stems.empty())
        return 0;
    if (! dir.createDirectory())
        return 0;

    const auto lanes = laneList();
    std::vector<bool> mutedAtStart;
    for (auto* lane : lanes)
        mutedAtStart.push_back (lane->muted.load());

    // Mutes and the master's bypass come back however this ends, an exception included.
    struct Restore
    {
        StudioEngine& engine;
        const std::vector<StemTrack*>& lanes;
        const std::vector<bool>& muted;
        bool skipMasterBefore;
        ~Restore()
        {
            for (size_t i = 0; i < lanes.size(); ++i)
                lanes[i]->muted.store (muted[i]);
            engine.skipMaster = skipMasterBefore;
        }
    } restore { *this, lanes, mutedAtStart, skipMaster };
    skipMaster = ! mastered;

    int count = 0;
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        if (mutedAtStart[i])
            continue;
        if (cancelBounce.load())
            break;
        for (size_t j = 0; j < lanes.size(); ++j)
            lanes[j]->muted.store (j != i);
        const auto file = stemFileIn (dir, lanes[i]->name, (int) i);
        if (bounceTo (file, tailSeconds))
        {
            written.add (file.getFileName());
            ++count;
        }
    }
    return count;
}

} // namespace tandel
