// The desk's preferences ("studio_prefs.json"), its share of "session.json" (the house
// engineer, the genre and how the song was recorded, when the app shell does not keep them),
// the engineer, genre and recording boxes kept in line with the song, and MATCH A SONG.
// Message thread; MATCH A SONG measures the picked file on a helper thread of the window.
// Files are read afresh on every call, without blocking and bounded; every write changes one
// key under the file's lock through a sibling renamed into place (rules/JsonObjectFile).
// Reads: the first lane's "genre" parameter, the engine's engineer. Writes: the boxes without
// notification, `status`, the master's match target.
#include "studio/window/StudioWindow.h"

#include "analysis/ReferenceProfile.h"
#include "processor/ProcessorFiles.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"

namespace tandel
{

namespace
{

// Keeps the engineer, genre and recording choices in step between two JSON files, optional
// callbacks and the window's boxes, and measures a picked song as the master's target. For the
// session values a callback replaces the file when one is set, so a value goes to one of the two,
// not both. loadHouseSettings turns stored names into box positions, and syncSettingsFromSong
// later pulls the boxes toward the first lane and the engine. Both keep an index beside the
// engineer and genre boxes, and box ids are that index plus one because JUCE uses id 0 for no
// selection.
constexpr const char* kBuiltInEngineers[] = { "ixomar", "ombe", "tovi_marsk", "quenn", "orlan_festig", "peyla_ruddon", "blank" };

// A value that is not an object and a key that is not there both give an empty string, so callers
// treat an unset key and an empty one alike.
juce::String textOf (const juce::var& object, const char* key)
{
    auto* o = object.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (key))
        return {};
    return o->getProperty (key).toString();
}

} // namespace

juce::File StudioWindow::prefsFile()
{
    return files::dataFolder().getChildFile ("studio_prefs.json");
}

juce::File StudioWindow::sessionJsonFile()
{
    return files::dataFolder().getChildFile ("session.json");
}

juce::String StudioWindow::readPref (const juce::String& key) const
{
    return textOf (files::readJsonObject (prefsFile()), key.toRawUTF8());
}

void StudioWindow::writePref (const juce::String& key, const juce::String& value) const
{
    files::setJsonKey (prefsFile(), key, value);
}

//==============================================================================
void StudioWindow::setHouseEngineer (const juce::String& id)
{
    // An empty id stops here, before the preference or the session is touched. The genre setter
    // has no such check and passes an empty name on.
    if (id.isEmpty())
        return;
    // The preference is written as well as the session value because readHouseEngineer asks the
    // preference first and turns to the session file when it is empty.
    if (setPref)
        setPref ("engineer", id);
    if (onHouseEngineer)
    {
        onHouseEngineer (id);
        return;
    }
    files::setJsonKey (sessionJsonFile(), "engineer", id);
}

void StudioWindow::setHouseGenre (const juce::String& name)
{
    if (setPref)
        setPref ("genre", name);
    setSessionGenre (name);
}

void StudioWindow::setSessionGenre (const juce::String& name)
{
    if (onSessionGenre)
        onSessionGenre (name);
    else
        files::setJsonKey (sessionJsonFile(), "genre", name);
}

void StudioWindow::setSessionRecording (const juce::String& value)
{
    if (onSessionRecording)
        onSessionRecording (value);
    else
        files::setJsonKey (sessionJsonFile(), "recordedLive", value);
    status.setText (value == "live"     ? "Whole song: recorded live in one room. Every track hears that."
                    : value == "studio" ? "Whole song: recorded in a studio. Every track hears that."
                                        : "Whole song: Ixo decides by ear how it was recorded.",
                    juce::dontSendNotification);
}

juce::String StudioWindow::readSessionRecording() const
{
    // When this function is set its answer is final, even an empty one; the file is not consulted
    // as a second choice.
    if (sessionRecordingNow)
        return sessionRecordingNow();
    return textOf (files::readJsonObject (sessionJsonFile()), "recordedLive");
}

void StudioWindow::syncSessionRecording()
{
    // An open list or a set touched flag wins over the stored value, so a refresh cannot move the
    // selection under the user's pointer.
    if (recordingTouched || recordingBox.isPopupActive())
        return;
    const auto v = readSessionRecording();
    // Anything other than the two known words, including an empty string, selects entry 1, the
    // same case that setSessionRecording words as deciding by ear.
    const int id = v == "live" ? 3 : v == "studio" ? 2 : 1;
    if (recordingBox.getSelectedId() != id)
        recordingBox.setSelectedId (id, juce::dontSendNotification);
}

juce::String StudioWindow::readHouseEngineer() const
{
    const auto p = pref ? pref ("engineer") : juce::String();
    // The session value is returned without the checks below; loadHouseSettings still ignores it
    // when it is not in engineerIds.
    if (p.isEmpty())
        return textOf (files::readJsonObject (sessionJsonFile()), "engineer");
    // Built-in ids are accepted without looking for a rulebook on disk.
    for (auto* id : kBuiltInEngineers)
        if (p == id)
            return p;
    // This test has to come before the id is joined into a file name below. A refused id gives an
    // empty result and does not fall back to the session file.
    if (p == "mixassist" || p == "market" || ! isSafeEngineerId (p))
        return {};
    // Any other engineer counts while its rulebook exists: "abc" needs rulebooks/abc.json in the
    // data folder. Once that file is gone the result is empty, and loadHouseSettings falls back to
    // "ixomar" if it is listed.
    return files::dataFolder().getChildFile ("rulebooks").getChildFile (p + ".json").existsAsFile() ? p : juce::String();
}

juce::String StudioWindow::readHouseGenre() const
{
    const auto p = pref ? pref ("genre") : juce::String();
    if (p.isNotEmpty())
        return p;
    return textOf (files::readJsonObject (sessionJsonFile()), "genre");
}

void StudioWindow::loadHouseSettings()
{
    auto e = readHouseEngineer();
    if (e.isEmpty() && engineerIds.contains ("ixomar"))
        e = "ixomar";
    if (e.isNotEmpty())
        if (const int i = engineerIds.indexOf (e); i >= 0)
        {
            engineerBox.setSelectedId (i + 1, juce::dontSendNotification);
            // The index moves with the box so that syncSettingsFromSong, which compares against
            // the index, does not see a difference that is already settled.
            engineerIndex = i;
            engine.setEngineer (e);
        }
    const auto g = readHouseGenre();
    if (g.isNotEmpty())
        if (const int j = genreNames.indexOf (g); j > 0)
        {
            genreBox.setSelectedId (j + 1, juce::dontSendNotification);
            genreIndex = j;
        }
}

void StudioWindow::syncSettingsFromSong()
{
    // The first lane stands for the whole song, so without it there is nothing to compare and both
    // boxes stay as they are.
    if (deskLanes.empty() || deskLanes.front()->processor == nullptr)
        return;
    auto& first = *deskLanes.front()->processor;
    if (! genreTouched && ! genreBox.isPopupActive())
        if (auto* raw = first.parameters.getRawParameterValue ("genre"))
        {
            const int g = (int) raw->load();
            if (g != genreIndex)
            {
                genreIndex = g;
                genreBox.setSelectedId (g + 1, juce::dontSendNotification);
            }
        }
    if (! engineerTouched && ! engineerBox.isPopupActive())
    {
        // An engineer missing from the list gives -1 and leaves the box on its last entry instead
        // of clearing it.
        const int i = engineerIds.indexOf (engine.engineer);
        if (i >= 0 && i != engineerIndex)
        {
            engineerIndex = i;
            engineerBox.setSelectedId (i + 1, juce::dontSendNotification);
        }
    }
}

//==============================================================================
void StudioWindow::doMatch()
{
    // The answer can arrive after the window is gone, so the callback holds a pointer that turns
    // null instead of `this`.
    juce::Component::SafePointer<StudioWindow> safe (this);
    launchChooser ({ "Pick the song you want this to sound like",
                     juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                     "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.m4a",
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                   [safe] (const juce::File& f)
                   {
                       if (safe != nullptr && f != juce::File())
                           safe->matchFile (f);
                   });
}

void StudioWindow::matchFile (const juce::File& f)
{
    // The target the processors act on needs the song measured ("bands", loudness, width,
    // crest) and "enabled": the song is measured on a helper thread and adopted as the
    // master's target, which writes it whole.
    const auto name = f.getFileNameWithoutExtension();
    status.setText ("Measuring " + name + "...", juce::dontSendNotification);
    juce::Component::SafePointer<StudioWindow> safe (this);
    startHelper ([safe, f, name]
    {
        // Shared ownership carries the profile from the helper's lambda into the posted one, which
        // runs after the helper's lambda may have ended.
        auto profile = std::make_shared<analysis::ReferenceProfile>();
        juce::String why;
        const bool ok = analysis::analyseFile (f, *profile, {}, &why);
        // The window, its label and the engine are touched from here on, so the work returns to
        // the message thread first; the helper itself uses nothing but its captured copies.
        juce::MessageManager::callAsync ([safe, ok, profile, why, name]
        {
            if (safe == nullptr)
                return;
            if (! ok)
            {
                safe->status.setText ("Could not read " + name + " as a song to match"
                                          + (why.isNotEmpty() ? ": " + why : juce::String (".")),
                                      juce::dontSendNotification);
                return;
            }
            files::dataFolderCreated();
            const bool adopted = safe->engine.master != nullptr && safe->engine.master->matchAdoptTarget (*profile, name);
            safe->status.setText (adopted ? "Matching " + name + " - press Play and Ixo shapes the master toward it."
                                          : "Could not write the match target - nothing changed.",
                                  juce::dontSendNotification);
        });
    });
}

} // namespace tandel
