// The engineer's book: taking on an engineer, switching engineer keeping what was heard, picking
// up a saved book (phase 10), listening afresh, the genre and situation variants (phase 12) and
// the session's engineer (phase 26's engineer step).
// Writes: book, baseBook, styleId, styleName, bookLoaded, hasMastering, bookStamp,
// bookFailedStamp, lastGenreVariant, lastMergedSituation, genreMerged, lastSessionEngineer; the
// fresh listen's pan hand, audited send trim, hub pan side, automatic lock, last instrument,
// lock latch and "mixLock".

#include "processor/PluginProcessor.h"
#include "processor/tick/RoundStamps.h"

#include "rules/GenreProfile.h"
#include "rules/GenreVariants.h"
#include "rules/HouseBooks.h"
#include "rules/DataFiles.h"
#include "rules/RulebookFiles.h"

#include <chrono>
#include <mutex>
#include <sys/stat.h>

using tandel::tick::Flow;
using tandel::tick::Phase;

namespace
{
juce::File rulebooksFolder()
{
    return tandel::files::dataFolder().getChildFile ("rulebooks");
}

/** Writes the house books `folder` lacks, unless the folder is as it was when this process last
    did: a session of 64 lanes takes a book 130 times while it opens, and each installation lists
    the folder and looks at every house book. A book removed or added, a sibling left by a killed
    writer, any other entry made or removed changes the folder's own times (taken before the
    installation, so a change during it counts too); a sibling that grows old enough to be
    abandoned without any change is looked at once a minute. Any thread. */
void installMissingBooks (const juce::File& folder)
{
    struct Seen
    {
        juce::String path;
        struct stat info {};
        std::chrono::steady_clock::time_point at;
    };
    static std::mutex lock;
    static Seen seen;
    constexpr auto kLookAgain = std::chrono::seconds (60);

    const auto path = folder.getFullPathName();
    struct stat now {};
    const bool there = ::stat (path.toRawUTF8(), &now) == 0 && S_ISDIR (now.st_mode);
    const auto clock = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (there && seen.path == path && seen.info.st_dev == now.st_dev && seen.info.st_ino == now.st_ino
            && seen.info.st_mtim.tv_sec == now.st_mtim.tv_sec && seen.info.st_mtim.tv_nsec == now.st_mtim.tv_nsec
            && seen.info.st_ctim.tv_sec == now.st_ctim.tv_sec && seen.info.st_ctim.tv_nsec == now.st_ctim.tv_nsec
            && clock - seen.at < kLookAgain)
            return;
    }
    const bool allThere = tandel::housebooks::installMissing (folder).failed.empty();
    const std::lock_guard<std::mutex> hold (lock);
    // A folder made just now, or one a book could not be written into, is looked at again.
    seen.path = there && allThere ? path : juce::String();
    seen.info = now;
    seen.at = clock;
}
} // namespace

tandel::tick::Rows TandelAudioProcessor::frameAndBookPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 10, 0, "rulebook reload when its file changed", &P::reloadBookPhase, "EngineerBook" },
        { 12, 0, "genre variant merge", &P::mergeGenreVariantPhase, "EngineerBook" },
    };
    return { rows, std::size (rows) };
}

Flow TandelAudioProcessor::reloadBookPhase()
{
    reloadRulebookIfChanged();
    return Flow::next;
}

Flow TandelAudioProcessor::mergeGenreVariantPhase()
{
    applyGenreVariant (juce::roundToInt (paramValue ("genre")));
    return Flow::next;
}

//==============================================================================
bool TandelAudioProcessor::setStyle (const juce::String& id, bool redecide)
{
    // A failed load keeps the engineer and the book in force (an empty book excepted, which
    // stands as it is) and says so where the engineer's name is shown.
    const auto refuse = [this, &id] (const std::string& why)
    {
        bookLoaded.store (false);
        styleName = "(recipe not found)";
        tdTrace ("BOOK %s refused: %s", id.toRawUTF8(), why.c_str());
        return false;
    };
    if (! tandel::isSafeEngineerId (id))
        return refuse ("not an engineer id");

    // The house books the folder lacks are written first, so the builder and the engineer
    // pages find them too; a folder that cannot be written still mixes with the embedded ones.
    const auto folder = rulebooksFolder();
    installMissingBooks (folder);
    auto loaded = tandel::housebooks::loadShared (folder, id.toStdString());
    if (loaded.source == tandel::housebooks::Source::none)
    {
        if (loaded.problem == "empty book")
            book = std::make_shared<const tandel::Rulebook> (tandel::Rulebook { tandel::Rulebook::Json::object(), id.toStdString() });
        return refuse (loaded.problem);
    }
    if (loaded.source != tandel::housebooks::Source::file)
        tdTrace ("BOOK %s from the built-in copy (%s)", id.toRawUTF8(), loaded.problem.c_str());

    // Another engineer hears the song afresh: the instrument latched on the old one's listen
    // goes (the song map and what was heard stay).
    if (id != styleId)
        settledInstrument.clear();
    takeBook (std::move (loaded.book));
    bookStamp = loaded.stamp;
    bookFailedStamp = {};
    styleId = id;
    rememberEngineer (id);
    mergeAfterLoad();

    if (redecide)
    {
        if (seamTrackSettled())
            requestRedecide (false);
        else
            freshListenReset();
    }
    return true;
}

void TandelAudioProcessor::takeBook (std::shared_ptr<const tandel::Rulebook> loaded)
{
    book = loaded;
    baseBook = std::move (loaded);
    bookLoaded.store (true);
    styleName = juce::String::fromUTF8 (tandel::rb::str (book->doc, "style_name", book->name).c_str());
    hasMastering.store (book->hasSection ("mastering"));
    lastGenreVariant = -1;
}

void TandelAudioProcessor::mergeAfterLoad()
{
    // A book loaded in the middle of a tick (the session's engineer, the broadcasting strip's)
    // is merged at once: the phases after it must not decide from the bare book.
    applyGenreVariant (juce::roundToInt (paramValue ("genre")));
}

void TandelAudioProcessor::applyEngineerKeepSong (const juce::String& id)
{
    // A book that does not load changes nothing, so it re-decides nothing either (the user's
    // hands would go for no new book).
    if (setStyle (id, false) && seamTrackSettled())
        requestRedecide (false);
}

void TandelAudioProcessor::reloadRulebookIfChanged()
{
    if (! tandel::isSafeEngineerId (styleId))
        return;
    const auto file = tandel::files::dataFile ("rulebooks/" + styleId + ".json");
    const auto stamp = tandel::tick::stampForTick (file);
    if (! stamp.exists || stamp.mtimeNs == 0 || stamp == bookStamp || stamp == bookFailedStamp)
        return;

    // One read per save in the whole process, however many processors follow this book. A save
    // that does not parse is remembered by its stamp: the same bytes cannot parse on the next
    // tick either, and the book in force stays until the file changes again.
    auto read = tandel::rulebookfiles::readOnce (file.getFullPathName().toStdString(), stamp);
    if (read.fault != tandel::rulebookfiles::Fault::none)
    {
        bookFailedStamp = stamp;
        tdTrace ("BOOK %s: the saved file is not used (%s); the book in force stays", styleId.toRawUTF8(),
                 read.problem.c_str());
        return;
    }
    takeBook (std::move (read.book));
    bookStamp = stamp;
    bookFailedStamp = {};
    settledInstrument.clear();   // the edited book decides the instrument's latch again
    mergeAfterLoad();
    if (seamTrackSettled())
        requestRedecide (true);
    else
        freshListenReset();
}

void TandelAudioProcessor::freshListenReset()
{
    seamRequestFreshListen();
    held[grabPan].store (false);
    auditSendTrimDb = 0.0;
    seamRequestGainMatchReset();
    if (hubRecord != nullptr)
        hubRecord->panSide.store (0);
    autoLock.store (false);
    lastInstrument.clear();
    lockLatch = false;
    setKnob ("mixLock", 0.0f);
}

void TandelAudioProcessor::applyGenreVariant (int genre)
{
    if (genre == lastGenreVariant && situationId == lastMergedSituation)
        return;
    const int previous = lastGenreVariant;
    const bool wasMerged = genreMerged;
    const bool genreChanged = genre != previous;
    lastGenreVariant = genre;
    lastMergedSituation = situationId;
    if (! baseBook->doc.is_object())
    {
        genreMerged = false;
        return;
    }

    // Genres outside the table read row 0, which names no variant (genre 0 never merges one).
    namespace profile = tandel::rules::genreProfile;
    const std::string key = genre >= 1 && genre < profile::kRows ? profile::row (genre).key : "";
    auto merge = tandel::rules::mergeVariants (baseBook->doc, situationId.toStdString(), key);
    genreMerged = merge.merged;
    if (merge.merged)
    {
        auto name = tandel::rules::mergedBookName (merge.book, styleId.toStdString());
        book = std::make_shared<const tandel::Rulebook> (tandel::Rulebook { std::move (merge.book), std::move (name) });
    }
    else
        book = baseBook;
    bookLoaded.store (true);
    hasMastering.store (book->hasSection ("mastering"));

    if (previous != -1 && genreChanged)
        settledInstrument.clear();   // a new genre latches the instrument again
    if (previous == -1 || ! (merge.merged || wasMerged))
        return;
    const bool settled = seamTrackSettled();
    tdTrace ("MERGE fires: situation='%s' genre=%d genreChangedNow=%d settled=%d", situationId.toRawUTF8(), genre,
             genreChanged ? 1 : 0, settled ? 1 : 0);
    if (settled)
        requestRedecide (! genreChanged);
    else if (genreChanged)
        freshListenReset();
}

void TandelAudioProcessor::followSessionEngineer()
{
    const auto engineer = readSessionEngineer();
    if (engineer.isEmpty() || engineer == lastSessionEngineer)
        return;
    lastSessionEngineer = engineer;
    if (! engineerChosenHere && engineer != styleId)
        applyEngineerKeepSong (engineer);
}
