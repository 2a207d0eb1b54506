// The mix bounce: the song rendered offline into a 24-bit stereo WAV, written to a sibling of
// its own and moved into place only when every byte is checked, and the bounce file names.

#include "studio/StudioEngine.h"

#include "studio/FadeTap.h"
#include "studio/NameBytes.h"

#include "rules/MasterRules.h"
#include "rules/WriterSiblings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel
{

namespace
{
/** An output stream over a descriptor that remembers any failed write, seek or flush (JUCE's
    WAV writer on a full disk otherwise leaves a shorter valid file that reads as success). */
class CheckedFileStream : public juce::OutputStream
{
public:
    /** `failedFlag` outlives the stream (the WAV writer deletes its stream when it closes). */
    CheckedFileStream (int descriptor, bool& failedFlag) : fd (descriptor), bad (failedFlag) { buffer.reserve (kBuffer); }
    ~CheckedFileStream() override { flushBuffer(); }

    void flush() override { flushBuffer(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        flushBuffer();
        if (::lseek (fd, (off_t) p, SEEK_SET) != (off_t) p)
            return fail();
        position = p;
        return true;
    }
    bool write (const void* data, size_t bytes) override
    {
        const auto* c = static_cast<const char*> (data);
        if (buffer.size() + bytes > kBuffer)
            flushBuffer();
        if (bytes >= kBuffer)
        {
            if (! writeAll (c, bytes))
                return fail();
        }
        else
        {
            buffer.insert (buffer.end(), c, c + bytes);
        }
        position += (juce::int64) bytes;
        return ! bad;
    }

private:
    static constexpr size_t kBuffer = 32768;

    bool fail() noexcept
    {
        bad = true;
        return false;
    }
    bool writeAll (const char* c, size_t bytes) noexcept
    {
        while (bytes > 0)
        {
            const auto w = ::write (fd, c, bytes);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            c += w;
            bytes -= (size_t) w;
        }
        return true;
    }
    void flushBuffer()
    {
        if (! buffer.empty() && ! writeAll (buffer.data(), buffer.size()))
            bad = true;
        buffer.clear();
    }

    int fd;
    juce::int64 position = 0;
    std::vector<char> buffer;
    bool& bad;
};

/** Creates a fresh hidden sibling ".<name>.writing-<pid>-<n>" exclusively; -1 when none can be
    made. A long name is cut so the sibling's name fits in a folder entry's 255 bytes (a target
    of 240 bytes is a good name; its sibling must be too). */
int createSibling (const juce::File& target, juce::File& sibling)
{
    for (int n = 0; n < 1000; ++n)
    {
        const auto suffix = ".writing-" + juce::String ((int) ::getpid()) + "-" + juce::String (n);
        const auto room = (size_t) std::max (1, 255 - 1 - (int) suffix.getNumBytesAsUTF8());
        sibling = target.getSiblingFile ("." + cutToBytes (target.getFileName(), room) + suffix);
        const int fd = ::open (sibling.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/** Removes the hidden siblings of `target` that bounces killed before their rename left behind
    (a whole song's audio each): only where that writer's process is gone and the sibling has
    been still for a minute (a bounce writes its sibling every few blocks; the age also spares a
    writer this process cannot see). */
void sweepKilledBounces (const juce::File& target)
{
    // ".<the target's name, cut as createSibling cuts it>.writing-<pid>-<n>".
    const auto own = target.getFileName();
    files::sweepDeadWritersLeftovers (target.getParentDirectory().getFullPathName().toStdString(), [&own] (const std::string& name) -> size_t
    {
        const auto at = name.rfind (".writing-");
        if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 1)
            return 0;
        const auto room = (size_t) std::max (1, 255 - 1 - 9 - (int) (name.size() - at - 9));
        return name.compare (1, at - 1, cutToBytes (own, room).toStdString()) == 0 ? at + 9 : 0;
    });
}

/** The make-up (linear) that puts the whole song the mastering engine has just heard, through
    the make-up it held, on its target (the song's loudness as its ride's meter took it, glitches
    out); 0 when the meter has no loudness yet. */
float wholeSongMakeup (const MasteringEngine& m)
{
    tandel::rules::WholeSongHearing h;
    h.targetLufs = (double) m.targetLufs.load() - (double) m.targetOffsetDb.load();
    h.songLufs = m.rideLufsNow.load();
    h.heldGainDb = 20.0 * std::log10 (std::max (1e-6, (double) m.preGainNow.load()));
    h.limiterLossDb = m.limiterLossDbNow.load();
    h.crushAllowanceDb = std::max (0.0, (double) m.crushAllowanceDb.load()) + std::max (0.0, (double) m.crushExtraDb.load());
    h.backoffDb = m.backoffDbNow.load();
    h.maxGainDb = 20.0 * std::log10 (std::max (1e-6, (double) m.maxGain.load()));
    const double db = tandel::rules::wholeSongMakeupDb (h);
    return std::isfinite (db) ? (float) std::pow (10.0, db / 20.0) : 0.0f;
}

bool syncFolder (const juce::File& dir)
{
    const int fd = ::open (dir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}
} // namespace

juce::File StudioEngine::bouncesFolder() const
{
    const auto w = workingFolderFor (folder);
    return w == juce::File() ? juce::File() : w.getChildFile ("Bounces");
}

juce::File StudioEngine::nextBounceFile() const
{
    const auto dir = bouncesFolder();
    if (dir == juce::File())
        return {};
    auto song = folder.getFileName();
    if (song.endsWith (" - QUORVEN"))
        song = song.dropLastCharacters (10);
    // " mix 9999.wav" must still fit in the entry's 255 bytes after a long song name.
    song = cutToBytes (song, kMostNameBytes - (size_t) juce::String (" mix 9999.wav").getNumBytesAsUTF8());
    // Any entry of the name counts as taken: a bounce renamed over a folder of that name would
    // fail every time, and over a link would replace what someone put there.
    for (int n = 1; n <= 9999; ++n)
    {
        const auto f = dir.getChildFile (song + " mix " + juce::String (n) + ".wav");
        if (! f.exists() && ! f.isSymbolicLink())
            return f;
    }
    return dir.getChildFile (song + " mix.wav");
}

bool StudioEngine::bounceTo (const juce::File& file, double tailSeconds, juce::String* error)
{
    auto failWith = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (! prepared || stems.empty())
        return failWith ("there is nothing to bounce");
    if (! std::isfinite (tailSeconds) || tailSeconds < 0.0)
        tailSeconds = 0.0;
    // Reverbs and echoes die away within seconds; a longer tail is a mistake that would render
    // for hours (and past 10^14 s is not even a whole number of samples).
    if (tailSeconds > kMaxTailSeconds)
        return failWith ("a tail of " + juce::String (tailSeconds, 1) + " s is longer than the "
                         + juce::String ((int) kMaxTailSeconds) + " s a bounce may ring on");
    // The file is renamed over whatever has the name: never over a stem the song is made of.
    {
        struct stat target {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &target) == 0)
            for (auto* lane : laneList())
            {
                struct stat own {};
                if (::stat (lane->file.getFullPathName().toRawUTF8(), &own) == 0 && own.st_dev == target.st_dev
                    && own.st_ino == target.st_ino)
                    return failWith ("the bounce would replace the stem " + lane->file.getFileName());
            }
    }
    cancelBounce.store (false);
    if (! file.getParentDirectory().createDirectory())
        return failWith ("I could not make the folder " + file.getParentDirectory().getFullPathName());
    sweepKilledBounces (file);

    // The processors' steps that belong to the message thread run under its lock, bound to
    // this thread so that stopping the thread ends the wait.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    std::unique_ptr<juce::MessageManagerLock> mml;
    if (! onMessageThread)
    {
        mml = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());
        if (! mml->lockWasGained())
            return failWith ("the bounce was stopped before it began");
    }
    rendererOwner.store (std::this_thread::get_id());
    {
        StructureGate::Hold waitForRunningBlock (gate);
    }
    holdProcessorTimers (true);
    setRenderMode (true);
    resetAudioState();
    mml.reset();

    std::vector<std::pair<juce::File, FileStamp>> stampsAtStart;
    for (auto* lane : laneList())
        stampsAtStart.emplace_back (lane->file, FileStamp::of (lane->file));

    juce::File sibling;
    const int fd = createSibling (file, sibling);
    auto finish = [&] (bool ok, const juce::String& why)
    {
        fadeTapArmed() = false;
        if (! onMessageThread)
            mml = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());
        setRenderMode (false);
        holdProcessorTimers (false);
        mml.reset();
        rendererOwner.store (std::thread::id());
        return ok ? true : failWith (why);
    };
    if (fd < 0)
        return finish (false, "I could not write in " + file.getParentDirectory().getFullPathName());

    bool streamFailed = false;
    auto stream = std::make_unique<CheckedFileStream> (fd, streamFailed);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        ::close (fd);
        sibling.deleteFile();
        return finish (false, "I could not start a WAV file at " + juce::String (sampleRate) + " Hz");
    }
    stream.release();   // the writer owns it now

    const auto rememberedPos = playPos.load();
    pendingSeek.store (0);
    const double rate = sampleRate;
    const auto T = (std::int64_t) ((songSeconds + tailSeconds) * rate);
    juce::AudioBuffer<float> block (2, std::max (1, blockSize));
    bool cancelled = false, writeFailed = false;
    auto abandon = [&] (const juce::String& why)
    {
        writer.reset();
        ::close (fd);
        sibling.deleteFile();
        playPos.store (rememberedPos);
        return finish (false, why);
    };

    // Warm-up: the start of the song once, thrown away. A master that learned its make-up in a
    // listen hears the whole song instead and holds what it needs for it from the first sample
    // written: the listen heard the lanes before they settled (the settling tick moves their
    // levels), and a ride that learned the song again from its top made a quiet intro 10 dB too
    // loud and slid for the rest of the song.
    const bool wholeSongWarmUp = master != nullptr && ! skipMaster && TandelAudioProcessor::makeupLearned (master->settledMakeupDb.load());
    const auto W = wholeSongWarmUp ? T : std::min<std::int64_t> (T, (std::int64_t) (5.0 * rate));
    int blocks = 0;
    for (std::int64_t done = 0; done < W; done += blockSize)
    {
        if (cancelBounce.load())
        {
            cancelled = true;
            break;
        }
        block.setSize (2, (int) std::min<std::int64_t> (blockSize, W - done), false, false, true);
        renderBlock (block);
        if (bounceProgress)
            bounceProgress (0, (double) done / rate, (double) W / rate);
        if (yieldToUi && (++blocks % 24) == 0)
            juce::Thread::sleep (1);
    }
    if (cancelled)
        return abandon ("the bounce was cancelled");

    // The warm-up's reverb and echo tails must not ring into the file (the sends clear them at
    // their next block: the priming's), while the followers, envelopes and listening the
    // warm-up settled stay; then a tenth of a second of silence through every processor alone.
    if (wholeSongWarmUp)
        if (const float makeup = wholeSongMakeup (master->mastering); makeup > 0.0f)
            master->mastering.presetPreGain (makeup);   // taken at the master's next block, held there
    for (auto* p : processorList())
        p->sends.resetTails();
    feedSilence (std::max (1, (int) (rate * 0.1 / std::max (1, blockSize))));
    pendingSeek.store (0);

    // The samples by which the chain delays the sound are skipped, so the file starts at the
    // top of the song.
    auto delaySkip = [this]
    {
        std::int64_t best = -1;
        const int buses = std::min (busCount.load(), kMaxBuses);
        for (auto& lane : stems)
        {
            if (lane->muted.load() || lane->processor == nullptr)
                continue;
            std::int64_t d = renderDelayOf (*lane->processor) + lane->delaySamples.load();
            const int b = lane->bus.load();
            if (b >= 1 && b <= buses && busProcs[(size_t) b] != nullptr)
                d += renderDelayOf (*busProcs[(size_t) b]);
            best = best < 0 ? d : std::min (best, d);
        }
        best = std::max<std::int64_t> (0, best);
        if (master != nullptr && ! skipMaster)
            best += renderDelayOf (*master);
        return best;
    };
    const auto D = delaySkip();
    const auto total = T + D;
    if (fadeTapOn())
        fadeTapArm (rate, blockSize, (int) stems.size(), D, (bool) stageEnergiesOf);
    auto skip = D;
    std::int64_t written = 0;
    for (std::int64_t done = 0; done < total; done += blockSize)
    {
        if (cancelBounce.load())
        {
            cancelled = true;
            break;
        }
        const int n = (int) std::min<std::int64_t> (blockSize, total - done);
        block.setSize (2, n, false, false, true);
        renderBlock (block);
        if (bounceProgress)
            bounceProgress (1, (double) done / rate, (double) total / rate);
        if (yieldToUi && (++blocks % 24) == 0)
            juce::Thread::sleep (1);
        if (skip >= n)
        {
            skip -= n;
            continue;
        }
        const int from = (int) skip;
        skip = 0;
        const float* channels[2] = { block.getReadPointer (0) + from, block.getReadPointer (1) + from };
        if (! writer->writeFromFloatArrays (channels, 2, n - from) || streamFailed)
        {
            writeFailed = true;
            break;
        }
        written += n - from;
    }
    if (cancelled)
        return abandon ("the bounce was cancelled");
    if (writeFailed)
        return abandon ("the disk would not take the whole bounce (is it full?)");
    if (delaySkip() != D)
        return abandon ("a processor's delay changed while the bounce was written");
    for (const auto& [stemFile, stamp] : stampsAtStart)
        if (FileStamp::of (stemFile) != stamp)
            return abandon ("the stem " + stemFile.getFileName() + " changed while it was bounced");

    // Closing writes the header again; then the bytes go to the disk and are read back.
    writer.reset();
    const bool synced = ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;
    if (streamFailed || ! synced || ! closed)
    {
        sibling.deleteFile();
        playPos.store (rememberedPos);
        return finish (false, "the disk would not keep the bounce");
    }
    {
        std::unique_ptr<juce::AudioFormatReader> back (wav.createReaderFor (new juce::FileInputStream (sibling), true));
        if (back == nullptr || back->lengthInSamples != T || back->numChannels != 2 || back->bitsPerSample != 24
            || std::abs (back->sampleRate - rate) > 0.5 || written != T)
        {
            back.reset();
            sibling.deleteFile();
            playPos.store (rememberedPos);
            return finish (false, "the written bounce did not read back whole");
        }
    }
    if (::rename (sibling.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        sibling.deleteFile();
        playPos.store (rememberedPos);
        return finish (false, "I could not put the bounce in place at " + file.getFullPathName());
    }
    syncFolder (file.getParentDirectory());
    if (fadeTapArmed())
    {
        fadeTapArmed() = false;
        std::vector<juce::String> names;
        for (auto* lane : laneList())
            names.push_back (lane->name);
        fadeTapReport (names, rate, blockSize);
    }
    if (bounceProgress)
        bounceProgress (1, (double) total / rate, (double) total / rate);
    playPos.store (rememberedPos);
    return finish (true, {});
}

} // namespace tandel
