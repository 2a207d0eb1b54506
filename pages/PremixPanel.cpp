/*
 * Drives the pre-mix page: the user picks a song folder, has its stems analysed, then may build a
 * comp from several takes, play it, save it as a new file or put it into a DAW's file. The two
 * long jobs run on InFlightWorkers with their own copies of the file lists, and their results come
 * back through `callAsync` and a SafePointer, so the page's state changes on the message thread.
 * `analysing` and `building` are claimed before a worker starts and released when its result
 * arrives. `known`, set after a successful analysis, opens the comp section. Build hands its comp
 * on through one preview file on disk, which play, approve and replace then read. `resized` stores
 * the control bounds and `areas` that `paint` draws from, so layout comes before drawing.
 */
#include "PremixPanel.h"

#include "PagePainters.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "rules/DataFiles.h"
#include "services/InFlightWorkers.h"
#include "studio/StemFiles.h"

namespace tandel
{

namespace
{

// Layout and painting must agree on this: `headedRow` and `resized` leave the band free, and
// `caption` steps up by it from the control's top. With 17 for the band and 14 for the text, 3 px
// stay clear between caption and control.
constexpr int captionBand = 17;   // the band above a control that holds its caption
constexpr int captionHeight = 14; // the caption's own height within that band

const char* const reportWelcome =
    "No song analysed yet.\n\nPick the song's folder above, then press LISTEN. All of this happens before your DAW is even open.";

void setUpLabel (juce::Component& owner, juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (0.85f));
    label.setFont (look::font (12.5f));
    label.setJustificationType (juce::Justification::centredLeft);
    // A minimum scale of 1 stops the label squeezing long text sideways to fit; text too long for
    // the label is cut short at normal letter width instead.
    label.setMinimumHorizontalScale (1.0f);
    owner.addAndMakeVisible (label);
}

/** Cuts from the top of `r` a section's heading (26 px, then 2) and its first row: 47 px whose
    top 17 px hold the captions, `button` at the left, a gap, `label` in the rest. Returns the
    heading's area. */
juce::Rectangle<int> headedRow (juce::Rectangle<int>& r, juce::Component& button, int buttonWidth, int gap, juce::Component& label)
{
    // Each removeFrom call shrinks `r` itself, so the caller's rectangle comes back 26 + 2 + 47 =
    // 75 px shorter and layout simply goes on below. Button and label end up 47 - 17 = 30 px high.
    const auto header = r.removeFromTop (26);
    r.removeFromTop (2);
    auto row = r.removeFromTop (47);
    row.removeFromTop (captionBand);
    button.setBounds (row.removeFromLeft (buttonWidth));
    row.removeFromLeft (gap);
    label.setBounds (row);
    return header;
}

/** The caption above `control`, with a recess well behind the control when `well`. */
void caption (juce::Graphics& g, const juce::Component& control, const juce::String& text, bool well)
{
    // The caption is placed from the control's current bounds, so it follows any layout change
    // without a rectangle of its own. A control whose top is at y = 100 gets its caption from y =
    // 83 to y = 97.
    const auto b = control.getBounds();
    if (well)
        look::recess (g, b.toFloat(), 4.0f);
    look::labelAbove (g, { b.getX(), b.getY() - captionBand, b.getWidth(), captionHeight }, text, captionHeight);
}

} // namespace

PremixPanel::PremixPanel()
{
    for (auto* b : { &pickButton, &listenButton, &takesButton, &buildButton, &playButton, &approveButton, &replaceButton,
                     &studioButton })
        addAndMakeVisible (*b);
    studioButton.getProperties().set ("primary", true);

    setUpLabel (*this, foundLabel, "Nothing picked yet.");
    setUpLabel (*this, statusLabel, "Waiting for a folder.");
    setUpLabel (*this, pickedLabel, "None yet. Pick 2 or more takes of the same part.");
    setUpLabel (*this, dawNoteLabel, "You do not need this. Your comp is saved as its own new file either way.");
    setUpLabel (*this, approveNoteLabel,
                "Pick your takes, press BUILD, then PLAY to hear it. APPROVE saves the comp as a NEW file beside your takes. "
                "Your takes are never changed and never deleted.");
    dawNoteLabel.setJustificationType (juce::Justification::topLeft);
    approveNoteLabel.setJustificationType (juce::Justification::topLeft);

    reportBox.setMultiLine (true);
    reportBox.setReadOnly (true);
    reportBox.setCaretVisible (false);
    reportBox.setFont (reportFont());
    reportBox.setText (reportWelcome, false);
    addAndMakeVisible (reportBox);

    pickButton.onClick = [this] { pickFolder(); };
    listenButton.onClick = [this] { analyse(); };
    takesButton.onClick = [this] { pickTakes(); };
    buildButton.onClick = [this] { buildComp(); };
    playButton.onClick = [this] { togglePlay(); };
    approveButton.onClick = [this] { approve(); };
    replaceButton.onClick = [this] { askDawFile(); };
    studioButton.onClick = [this]
    {
        // The callback is optional and may be unset. It is given a temporary copy of `folder`, so
        // its argument stays valid even if the call changes or destroys the page.
        if (onOpenInStudio && folder.isDirectory())
            onOpenInStudio (juce::File (folder));
    };

    setLookAndFeel (&look::MetalLnF::instance());
    // Buttons that need something first start disabled: a folder for LISTEN and the studio, two
    // takes for BUILD, a finished comp for the rest. The takes button is not in the list because
    // its visibility alone gates it.
    for (auto* b : { &listenButton, &buildButton, &playButton, &approveButton, &replaceButton, &studioButton })
        b->setEnabled (false);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &takesButton, &replaceButton, &buildButton, &playButton,
                                                                        &approveButton, &pickedLabel, &dawNoteLabel,
                                                                        &approveNoteLabel })
        c->setVisible (known);
}

PremixPanel::~PremixPanel()
{
    // Teardown runs from the sound outwards. The transport lets go of its source first, then the
    // device stops calling `player`, and after that the reader source and the device manager are
    // deleted. Deleting either earlier could leave the audio thread reading freed memory.
    stopPlayback();
    if (deviceOpen)
    {
        devices->removeAudioCallback (&player);
        player.setSource (nullptr);
    }
    // Clears the pointer to the shared look before the component goes away, as JUCE expects of a
    // component that had one set.
    setLookAndFeel (nullptr);
    readerSource.reset();
    devices.reset();
    chooser.reset();
}

juce::Font PremixPanel::reportFont()
{
    // The report pads its stem lines with spaces, so its columns line up only in a fixed-width
    // font.
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.5f, juce::Font::plain);
}

//==============================================================================
juce::File PremixPanel::tandelDir()
{
    return files::dataFolderCreated();
}

juce::File PremixPanel::lastDir()
{
    std::string text, error;
    if (files::readRegularFile (files::dataFolder().getChildFile ("premix_last.txt"), text, error, 64 * 1024))
    {
        const auto path = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
        // The remembered text is used only if it is an absolute path to a folder that still
        // exists. A missing or unreadable file, an empty text, or a folder since moved or
        // unplugged all fall through to the desktop.
        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            return juce::File (path);
    }
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

// Shared by all the pickers of the page. The answer arrives later on the message thread, and
// `then` is handed the page as an argument, so the callers' lambdas capture nothing that could
// dangle.
void PremixPanel::openChooser (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                               std::function<void (PremixPanel&, const juce::FileChooser&)> then)
{
    // A new chooser replaces (and deletes) the one before; its answer finds the page only while
    // the page exists.
    chooser = std::make_unique<juce::FileChooser> (title, start, patterns, true);
    const juce::Component::SafePointer<PremixPanel> page (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | flags,
                          [page, then = std::move (then)] (const juce::FileChooser& fc)
                          {
                              if (page != nullptr)
                                  then (*page, fc);
                          });
}

void PremixPanel::pickFolder()
{
    openChooser ("Pick the folder holding this song's stem files", lastDir(), {}, juce::FileBrowserComponent::canSelectDirectories,
                 [] (PremixPanel& page, const juce::FileChooser& fc) { page.resolveStemsPick (fc.getResult()); });
}

void PremixPanel::resolveStemsPick (const juce::File& picked)
{
    // A cancelled chooser answers with an empty File. Returning here keeps the song picked before,
    // and a folder without audio likewise changes no more than the label.
    if (picked == juce::File())
        return;
    juce::Array<juce::File> found;
    juce::File used;
    juce::String note;
    if (! findSongAudio (picked, found, used, note))
    {
        foundLabel.setText ("No audio found there - pick the folder holding the song's wav/aif files.", juce::dontSendNotification);
        return;
    }
    stems = found;
    // `folder` is the folder the search reports as used, which need not be the one picked. It
    // becomes the starting point of the takes and DAW choosers, the fallback place for saving, and
    // the path remembered for the next session.
    folder = used;
    listenButton.setEnabled (true);
    studioButton.setEnabled (true);
    foundLabel.setText (juce::String (stems.size()) + " files found", juce::dontSendNotification);
    juce::String report = "FOUND: " + juce::String (stems.size()) + " audio files";
    if (note.isNotEmpty())
        report << "\n(" << note << ")";
    report << "\n\nNow press LISTEN.";
    reportBox.setText (report, false);
    statusLabel.setText ("Ready.", juce::dontSendNotification);
    files::replaceWithText (tandelDir().getChildFile ("premix_last.txt"), folder.getFullPathName());
}

// Queues a label text for the message thread. The label is held as a plain pointer, so `label`
// must be a member of this page: the SafePointer check then covers both. Callers queue their text
// before starting a worker, which puts it ahead of the worker's own result message.
void PremixPanel::setAsync (juce::Label& label, const juce::String& text)
{
    const juce::Component::SafePointer<PremixPanel> page (this);
    juce::MessageManager::callAsync ([page, target = &label, text]
                                     {
                                         if (page != nullptr)
                                             target->setText (text, juce::dontSendNotification);
                                     });
}

void PremixPanel::analyse()
{
    // `exchange` tests and claims the flag in one step, so a second press cannot start a second
    // pass. The empty check stands first because short-circuiting then leaves the flag unclaimed
    // when there is nothing to analyse.
    if (stems.isEmpty() || analysing.exchange (true))
        return;
    listenButton.setEnabled (false);
    setAsync (statusLabel, "Listening... one pass, can take a minute.");

    const juce::Component::SafePointer<PremixPanel> page (this);
    // The worker gets its own copy of the list, so picking another folder while it listens neither
    // races with it nor changes what it reads.
    const auto list = stems;
    const bool started = InFlightWorkers::start ([page, list]
    {
        // The predicate lets the pass give up between chunks when the workers are being stopped. A
        // stopped result is incomplete, so it is neither written nor shown.
        const auto song = premix::analyseStems (list, [] { return InFlightWorkers::stopping(); });
        if (song.stopped)
            return;
        if (song.stems.empty())
        {
            // Nothing heard is no song: the file keeps the song analysed before.
            const int listed = list.size();
            // The worker carries the SafePointer but never looks inside it. The test and the call
            // both happen in this message, on the message thread, so the page cannot disappear
            // between them.
            juce::MessageManager::callAsync ([page, listed]
                                             {
                                                 if (page != nullptr)
                                                     page->finishWithNothingHeard (listed);
                                             });
            return;
        }
        const auto target = tandelDir().getChildFile ("premix.json");
        // The file is written here on the worker, before the result is posted, so the interface
        // never waits on the disk. `saved` travels with the report and decides which wording the
        // user sees.
        const bool saved = files::replaceWithText (target, premix::premixJson (song, juce::Time::getCurrentTime().toISO8601 (true)));
        const auto report = premix::reportText (song);
        const int count = (int) song.stems.size();
        juce::MessageManager::callAsync ([page, report, count, saved]
                                         {
                                             if (page != nullptr)
                                                 page->finishAnalysis (report, count, saved);
                                         });
    });
    // If no worker was started, no finishing message will come, so the claim is undone here.
    // Otherwise `analysing` would stay true and LISTEN would stay dead.
    if (! started)
    {
        analysing = false;
        listenButton.setEnabled (true);
    }
}

// Ends a pass that heard at least one stem. A failed save changes the wording but still sets
// `known`, because comping needs the song to have been heard, not the file to have been written.
void PremixPanel::finishAnalysis (const juce::String& report, int stemCount, bool saved)
{
    if (saved)
    {
        reportBox.setText (report + "\nSaved. The plugin's Balance button now knows these numbers before the first play.", false);
        statusLabel.setText (juce::String (stemCount) + " stems analysed. Numbers saved.", juce::dontSendNotification);
    }
    else
    {
        reportBox.setText (report + "\nNot saved: the numbers could not be written, so the plugin does not know them yet.", false);
        statusLabel.setText ("Could not save the numbers (disk or permissions).", juce::dontSendNotification);
    }
    listenButton.setEnabled (true);
    analysing = false;
    known = true;
    showCompControls();
    // `showCompControls` switches the child controls alone. The captions, wells, hint and dimmed
    // heading of section 3 are drawn by `paint` from `known`, so they need this repaint to follow.
    repaint();
}

// The counterpart of `finishAnalysis` when no file could be read. `known` is left as it was, so a
// comp section opened by an earlier song stays open.
void PremixPanel::finishWithNothingHeard (int listed)
{
    const auto what = "None of the " + juce::String (listed) + (listed == 1 ? " file" : " files")
                      + " could be read as audio. Nothing saved.";
    reportBox.setText (what + "\n\nPick the folder holding the song's wav/aif stems.", false);
    statusLabel.setText (what, juce::dontSendNotification);
    listenButton.setEnabled (true);
    analysing = false;
    repaint();
}

void PremixPanel::showCompControls()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &takesButton, &replaceButton, &buildButton, &playButton,
                                                                        &approveButton, &pickedLabel, &dawNoteLabel,
                                                                        &approveNoteLabel })
        c->setVisible (known);
}

//==============================================================================
juce::File PremixPanel::previewFile()
{
    // One fixed path serves every build, so a new comp replaces the last one and the file can
    // outlast the page. That is why the methods that use it check for the file on disk rather than
    // for a build in this session.
    return files::dataFolder().getChildFile ("premix").getChildFile ("comp_preview.wav");
}

void PremixPanel::setNote (const juce::String& text)
{
    approveNoteLabel.setText (text, juce::dontSendNotification);
}

void PremixPanel::pickTakes()
{
    openChooser ("Pick 2 or more takes of the SAME part", folder, "*.wav;*.aif;*.aiff",
                 juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectMultipleItems,
                 [] (PremixPanel& page, const juce::FileChooser& fc) { page.applyTakes (fc.getResults()); });
}

void PremixPanel::applyTakes (const juce::Array<juce::File>& files)
{
    // The answer replaces the whole list; takes do not add up over several picks. An empty answer
    // leaves 0 takes and BUILD off.
    takes = files;
    pickedLabel.setText (juce::String (takes.size()) + " takes picked", juce::dontSendNotification);
    // Picking stays possible during a build, so BUILD must not come back on while `building` is
    // set. `finishBuild` applies the take count again, using whatever list is current by then.
    buildButton.setEnabled (takes.size() > 1 && ! building.load());
}

void PremixPanel::buildComp()
{
    if (takes.size() < 2 || building.exchange (true))
        return;
    // Comes before the worker starts because playback holds a reader open on the very preview file
    // the build is about to replace.
    stopPlayback();
    // The preview is replaced while it builds: nothing may play or copy it until the report.
    for (auto* b : { &buildButton, &playButton, &approveButton, &replaceButton })
        b->setEnabled (false);
    setAsync (approveNoteLabel, "Listening to every take, phrase by phrase...");

    const juce::Component::SafePointer<PremixPanel> page (this);
    const auto list = takes;
    const bool started = InFlightWorkers::start ([page, list]
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::vector<comp::Take> read;
        for (const auto& file : list)
        {
            if (InFlightWorkers::stopping())
                return;
            comp::Take take;
            // A take that cannot be read is left out and the comp is attempted with the others, so
            // `read` may hold fewer takes than were picked. `buildComp` decides whether what
            // remains is enough and gives its reason in `failure`.
            if (comp::readTake (formats, file, take))
                read.push_back (std::move (take));
        }
        auto result = comp::buildComp (read, [] { return InFlightWorkers::stopping(); });
        if (result.stopped)
            return;
        juce::String note;
        if (result.ok)
        {
            const auto preview = previewFile();
            // `previewFile` merely names the path, so its folder may not exist before the first
            // build.
            preview.getParentDirectory().createDirectory();
            comp::writeAudioThroughSibling (preview, result.output, result.rate, comp::previewChannels (result.output.getNumChannels()));
            note = "Base: " + result.baseName + " (longest take). " + juce::String (result.phrases) + " phrases heard, "
                   + juce::String (result.swaps) + (result.swaps == 1 ? " swap" : " swaps") + " from other takes (per phrase: "
                   + result.perPhrase + "). Press PLAY to judge it. APPROVE then saves it as a new file beside your takes, "
                   + "and your takes stay exactly as they are.";
        }
        else
            note = result.failure;
        juce::MessageManager::callAsync ([page, note, ok = result.ok]
                                         {
                                             if (page != nullptr)
                                                 page->finishBuild (note, ok);
                                         });
    });
    if (! started)
    {
        building = false;
        // The guard at the top already proved there are two takes or more, so BUILD can be
        // switched straight back on when no worker was started.
        buildButton.setEnabled (true);
    }
}

void PremixPanel::finishBuild (const juce::String& note, bool ok)
{
    setNote (note);
    buildButton.setEnabled (takes.size() > 1);
    // These three were switched off when the build began. After a failed build they stay off, even
    // if an older preview is still on disk.
    if (ok)
        for (auto* b : { &playButton, &approveButton, &replaceButton })
            b->setEnabled (true);
    building = false;
}

void PremixPanel::togglePlay()
{
    if (playing)
    {
        stopPlayback();
        return;
    }
    const auto preview = previewFile();
    if (! preview.existsAsFile())
    {
        setNote ("Build the comp first.");
        return;
    }
    // The output device is opened on the first PLAY and then kept until the page is destroyed, so
    // later presses start without that delay. On failure `devices` is dropped and `deviceOpen`
    // stays false, so the next press tries afresh.
    if (! deviceOpen)
    {
        devices = std::make_unique<juce::AudioDeviceManager>();
        // No inputs and two outputs, with no saved device settings; the final true lets JUCE fall
        // back to a default device if the preferred one cannot be opened.
        const auto error = devices->initialise (0, 2, nullptr, true);
        if (error.isNotEmpty() || devices->getCurrentAudioDevice() == nullptr)
        {
            devices.reset();
            setNote ("No audio output could be opened.");
            return;
        }
        devices->addAudioCallback (&player);
        player.setSource (&transport);
        deviceOpen = true;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (stemfiles::openStem (formats, preview, reader).isNotEmpty() || reader == nullptr)
        return;
    // The rate is read now because `release` below gives the reader away. The transport needs it
    // to resample when the device runs at another rate, for example a 44100 Hz comp on a 48000 Hz
    // output.
    const double rate = reader->sampleRate;
    transport.stop();
    transport.setSource (nullptr);
    // The reader source owns and deletes the reader (the `true`), but the transport does not own
    // the reader source. `readerSource` therefore keeps it alive, and the old one is deleted by
    // the assignment below after the transport has let go of it.
    auto next = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    transport.setSource (next.get(), 0, nullptr, rate, 2);
    readerSource = std::move (next);
    transport.setPosition (0.0);
    transport.start();
    playing = true;
    playButton.setButtonText ("STOP");
}

// Also works when nothing is playing, so every path that touches the preview or hides the page can
// call it first. The transport is detached before `readerSource` is freed, since the audio thread
// could otherwise still be reading from it.
void PremixPanel::stopPlayback()
{
    if (deviceOpen)
    {
        transport.stop();
        transport.setSource (nullptr);
    }
    readerSource.reset();
    playing = false;
    playButton.setButtonText ("PLAY");
}

void PremixPanel::approve()
{
    const auto preview = previewFile();
    if (! preview.existsAsFile())
    {
        setNote ("Build the comp first, then press APPROVE.");
        return;
    }
    stopPlayback();
    // The comp goes beside the first take. If there are no takes, or that folder has gone, the
    // song's folder is used instead.
    const auto destination = ! takes.isEmpty() && takes[0].getParentDirectory().isDirectory() ? takes[0].getParentDirectory() : folder;
    if (! destination.isDirectory())
    {
        setNote ("I do not know where to save it. Pick the song's folder in step 1 first.");
        return;
    }
    // A name is taken only where nothing is yet: another writer between the check and the
    // link makes the next free name the answer.
    juce::File target;
    bool saved = false;
    // A failed copy means one of two things. If `target` now exists, another writer took the name
    // and the next round asks for a new one; if it does not, the write itself failed and trying
    // again would not help. Eight lost rounds in a row also end in the failure message.
    for (int attempt = 0; attempt < 8 && ! saved; ++attempt)
    {
        target = freeCompFile (destination, compBaseName());
        // An empty File means no comp name is free, which is a different problem from a locked
        // folder or full disk and so has its own message.
        if (target == juce::File())
        {
            setNote ("Every comp name up to 999 is already taken in " + destination.getFileName()
                     + ". Move some older comps out of that folder and press APPROVE again. Nothing was written.");
            return;
        }
        saved = comp::copyThroughSibling (preview, target, true);
        if (! saved && ! target.exists())
            break;
    }
    if (! saved)
    {
        setNote ("Could not write the new file into " + destination.getFileName()
                 + ". Is that folder locked, or the disk full? Your takes were not touched.");
        return;
    }
    juce::String hint = "Press OPEN IN THE STUDIO below and it comes in as its own track.";
    if (onCompApproved)
    {
        // The listener gets the song's folder when there is one, otherwise the folder just saved
        // into. A non-empty answer replaces the default hint at the end of the note; an empty one
        // keeps it.
        const auto answer = onCompApproved (folder.isDirectory() ? folder : destination, target);
        if (answer.isNotEmpty())
            hint = answer;
    }
    setNote ("Saved as " + target.getFileName() + ", in the same folder as your takes. Your " + juce::String (takes.size())
             + " takes are still sitting there exactly as they were: nothing was replaced and nothing was deleted. " + hint);
}

void PremixPanel::askDawFile()
{
    if (! previewFile().existsAsFile())
    {
        setNote ("Build the comp first.");
        return;
    }
    openChooser ("Pick the file your DAW project plays. The comp goes into it, and what it holds now is kept beside it.", folder,
                 "*.wav;*.aif;*.aiff", juce::FileBrowserComponent::canSelectFiles,
                 [] (PremixPanel& page, const juce::FileChooser& fc) { page.doDawReplace (fc.getResult()); });
}

// Puts the comp into a file a DAW already plays, in a strict order: compare lengths, make the
// safety copy, then write. Each refusal before the write leaves the DAW's file as it was.
void PremixPanel::doDawReplace (const juce::File& dawFile)
{
    const auto preview = previewFile();
    // A cancelled chooser gives an empty File, which does not exist as a file, so it ends here
    // without a message.
    if (! dawFile.existsAsFile() || ! preview.existsAsFile())
        return;
    stopPlayback();
    dawNoteLabel.setText (dawFile.getFileName(), juce::dontSendNotification);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Length in seconds, or -1 when the file cannot be opened or has no usable rate. The
    // comparison below needs both lengths, so a -1 on either side skips it.
    const auto secondsOf = [&formats] (const juce::File& f)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (stemfiles::openStem (formats, f, reader).isNotEmpty() || reader == nullptr || reader->sampleRate <= 0.0)
            return -1.0;
        return (double) stemfiles::honestSamples (f, *reader) / reader->sampleRate;
    };
    const double compSeconds = secondsOf (preview), dawSeconds = secondsOf (dawFile);
    // Two seconds of difference are allowed. With a 180 s comp, a 182 s file is replaced while a
    // 182.5 s file is refused; a comp longer than the file always passes.
    if (compSeconds >= 0.0 && dawSeconds >= 0.0 && dawSeconds > compSeconds + 2.0)
    {
        setNote ("Stopped: the comp is " + premix::plainNumber (compSeconds) + " s but that file is " + premix::plainNumber (dawSeconds)
                 + " s, so putting it in would cut your song short. Build again with the full length take included. Nothing was touched.");
        return;
    }

    // The safety copy is made whole (copied to a sibling, flushed, size checked, linked into
    // place) before the DAW's file is touched; one that exists is the content from before the
    // first replacement and stays.
    const auto safety = comp::safetyCopyFor (dawFile);
    if (! safety.exists() && ! comp::copyThroughSibling (dawFile, safety, true))
    {
        setNote ("Stopped: could not save the safety copy of the original (disk full or no permission?). Nothing was touched.");
        return;
    }

    bool written = false;
    if (dawFile.hasFileExtension ("aif;aiff"))
    {
        // An AIFF project file gets the comp in AIFF, so the DAW can still read it.
        comp::Take comped;
        // The preview is decoded and written out again at its own rate and channel count. If it
        // cannot be read back, `written` stays false and the DAW's file is not touched.
        if (comp::readTake (formats, preview, comped))
            written = comp::writeAudioThroughSibling (dawFile, comped.audio, comped.rate, comped.audio.getNumChannels());
    }
    else
        written = comp::copyThroughSibling (preview, dawFile, false);
    if (! written)
    {
        setNote ("Could not write that file. Is the project still open in your DAW? Close it and try again.");
        return;
    }
    setNote ("Done. " + dawFile.getFileName() + " now holds the comp, and what it held before is beside it as \""
             + safety.getFileName() + "\". Reopen the project in your DAW and it plays the comp. Your takes were not touched.");
}

void PremixPanel::visibilityChanged()
{
    // Without this a comp would go on sounding after the page was hidden, with its STOP button out
    // of reach.
    if (! isVisible())
        stopPlayback();
}

//==============================================================================
void PremixPanel::sectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& number,
                                 const juce::String& title, bool dim, const juce::String& note)
{
    // The heading fills from the left: 22 px for the number, an 8 px gap and 96 px for the title,
    // so a note starts 126 px in and takes what is left.
    auto r = area;
    g.setColour (look::gold.withAlpha (dim ? 0.3f : 1.0f));
    g.setFont (look::font (24.0f, true));
    g.drawText (number, r.removeFromLeft (std::min (22, r.getWidth())), juce::Justification::centredLeft, false);
    r.removeFromLeft (8);
    g.setColour (dim ? look::labelDim : look::label);
    g.setFont (look::font (12.0f, true));
    g.drawText (title, r.removeFromLeft (std::min (96, r.getWidth())), juce::Justification::centredLeft, false);
    if (note.isNotEmpty())
    {
        // A note is read, so it takes the readable caption colour.
        g.setColour (look::label);
        g.setFont (look::font (9.5f));
        g.drawText (note, r, juce::Justification::centredLeft, false);
    }
}

void PremixPanel::paint (juce::Graphics& g)
{
    look::brushedMetal (g, getLocalBounds().toFloat(), 0.0f, look::panelDark);

    g.setColour (look::label);
    g.setFont (look::font (13.0f, true));
    g.drawText ("PRE-MIX", areas.title, juce::Justification::centredLeft, false);
    g.setFont (look::font (10.5f));
    g.drawText ("BEFORE THE DAW OPENS", areas.title, juce::Justification::centredRight, false);

    sectionHeader (g, areas.header1, "1", "THE SONG", false, {});
    sectionHeader (g, areas.header2, "2", "LISTEN", false, {});
    sectionHeader (g, areas.header3, "3", "COMP TAKES", ! known, "OPTIONAL");
    // A very short page can leave a divider with no height, and an empty band is not drawn.
    for (const auto& band : { areas.divider1, areas.divider2, areas.divider3 })
        if (! band.isEmpty())
            pages::divider (g, band.getX(), band.getRight(), band.getCentreY());

    caption (g, foundLabel, "FOUND", true);
    caption (g, statusLabel, "STATUS", true);
    look::labelAbove (g, areas.reportCaption, "WHAT I HEARD", captionHeight);

    // Must use the same condition as `showCompControls`: the captions and wells belong to controls
    // that are hidden while `known` is false, and the hint takes their place.
    if (known)
    {
        caption (g, pickedLabel, "PICKED", true);
        caption (g, approveNoteLabel, "WHAT HAPPENS WHEN YOU APPROVE", true);
        caption (g, dawNoteLabel, "OPTIONAL. ONLY IF A DAW PROJECT ALREADY PLAYS ONE OF THESE FILES", true);
    }
    else
    {
        auto hint = areas.compArea.withTrimmedTop (areas.header3.getHeight() + 2);
        g.setColour (look::label);
        g.setFont (look::font (11.0f));
        g.drawText ("Opens after LISTEN - comping needs the song known first.", hint, juce::Justification::centredLeft, false);
    }
}

void PremixPanel::resized()
{
    // Space is taken from the top, then from the bottom, and the report gets the remainder. The
    // fixed parts use 571 px with the 240 px comp section, so an 800 px page leaves the report 229
    // px.
    auto r = getLocalBounds().withTrimmedLeft (20).withTrimmedRight (20).withTrimmedTop (14).withTrimmedBottom (14);
    areas = {};
    areas.title = r.removeFromTop (22);
    r.removeFromTop (6);

    areas.header1 = headedRow (r, pickButton, 150, 12, foundLabel);
    r.removeFromTop (8);
    areas.divider1 = r.removeFromTop (12);

    areas.header2 = r.removeFromTop (26);
    r.removeFromTop (2);
    auto listenRow = r.removeFromTop (47);
    listenRow.removeFromTop (captionBand);
    listenButton.setBounds (listenRow.removeFromLeft (150));
    // Takes its x and width from `foundLabel`, so the two wells stay in one column. `foundLabel`
    // must therefore be placed first.
    statusLabel.setBounds (foundLabel.getX(), listenRow.getY(), foundLabel.getWidth(), listenRow.getHeight());
    r.removeFromTop (8);

    studioButton.setBounds (r.removeFromBottom (44));
    r.removeFromBottom (8);
    areas.divider3 = r.removeFromBottom (12);
    // On a short page the comp section takes whatever height remains, up to 240 px, and the report
    // is the first to shrink away.
    areas.compArea = r.removeFromBottom (std::min (240, r.getHeight()));

    // The comp section: header, takes row, buttons, the approve note, the DAW row at its foot.
    auto c = areas.compArea;
    areas.header3 = headedRow (c, takesButton, 100, 10, pickedLabel);
    c.removeFromTop (8);
    auto buttonRow = c.removeFromTop (30);
    buildButton.setBounds (buttonRow.withWidth (std::min (100, buttonRow.getWidth())));
    // PLAY starts under the picked label, 100 + 10 = 110 px in, and APPROVE follows at 220 px.
    // APPROVE gives way on a narrow page: a 280 px row leaves it 60 px, and below 220 px its width
    // is held at 0.
    playButton.setBounds (pickedLabel.getX(), buttonRow.getY(), 100, buttonRow.getHeight());
    const int approveX = playButton.getRight() + 10;
    approveButton.setBounds (approveX, buttonRow.getY(), juce::jlimit (0, 100, buttonRow.getRight() - approveX), buttonRow.getHeight());
    c.removeFromTop (8);
    // Cut from the foot before the approve note is placed, so the note gets the middle. Of 240 px,
    // 121 go to the rows above and 47 to this one; less 17 for the caption and 10 for the gap, the
    // note has 45 px.
    auto dawRow = c.removeFromBottom (47);
    dawRow.removeFromTop (captionBand);
    replaceButton.setBounds (dawRow.removeFromLeft (250));
    dawRow.removeFromLeft (10);
    dawNoteLabel.setBounds (dawRow);
    c.removeFromTop (captionBand);
    c.removeFromBottom (10);
    approveNoteLabel.setBounds (c);

    // The middle: the report under its caption, the second divider at its foot.
    areas.divider2 = r.removeFromBottom (12);
    r.removeFromBottom (4);
    // The full 17 px band is removed but the caption keeps 14 of them, the same spacing `caption`
    // gives the other controls.
    areas.reportCaption = r.removeFromTop (captionBand).withHeight (captionHeight);
    reportBox.setBounds (r);
}

} // namespace tandel
