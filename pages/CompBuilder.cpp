/*
 * Builds one vocal-style comp from several takes and writes audio files so that a target changes
 * only once its new content is complete. A take is loaded as its channels plus a mono mix; the
 * mono mix is used for listening and the channels for splicing. The longest take becomes the base,
 * its loudness in 10 ms frames is cut into phrases, every take is scored over each phrase, and the
 * winners are crossfaded into a copy of the base. Takes are compared at equal sample positions, so
 * they must start together. Both file writers fill a sibling, sync and check it, then move it into
 * place.
 */
#include "CompBuilder.h"

#include "rules/WriterSiblings.h"
#include "studio/NameBytes.h"
#include "studio/StemFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::comp
{

namespace
{

/** Frames of quiet that close a phrase (300 ms). */
constexpr int quietFramesToClose = 30;
/** The phrase threshold over the noise floor (about 9 dB), and the floor's rank. */
constexpr double thresholdOverFloor = 2.82;
constexpr double floorRank = 0.05;
/** Scoring: a reading every `scoreHop` samples, pitched when YIN's confidence passes
    `pitchedConfidence`; energy from the first `energySamples` of each reading. */
constexpr int scoreHop = 256, energySamples = 64, yinWindow = 1024, shortestSpan = 2048;
constexpr float yinThreshold = 0.12f;
constexpr float pitchedConfidence = 0.3f;

/** A fresh sibling to write `target` through; its name fits in a folder entry whenever the
    target's own does (a take named up to the limit still comps). */
juce::File siblingOf (const juce::File& target)
{
    // Process id plus an atomic serial keep two processes, or two threads of one process, from
    // choosing the same sibling. It lies in the target's own folder, so the later rename or link
    // stays on one file system.
    static std::atomic<int> serial { 0 };
    return target.getSiblingFile (juce::String::fromUTF8 (files::writerPrefix (target.getFileName().toStdString()).c_str())
                                  + juce::String ((int) ::getpid()) + "-" + juce::String (serial.fetch_add (1)));
}

/** Puts the finished sibling at `target`: a rename over it, or a link only where nothing is. */
bool putInPlace (const juce::File& sibling, const juce::File& target, bool exclusive)
{
    const auto from = sibling.getFullPathName(), to = target.getFullPathName();
    bool ok;
    if (exclusive)
    {
        // A link fails when the name is already taken, in one step, so no file can slip in between
        // a check and the move. The sibling's own name goes either way; after a success the data
        // lives on under the target's name.
        ok = ::link (from.toRawUTF8(), to.toRawUTF8()) == 0;
        ::unlink (from.toRawUTF8());
    }
    else
    {
        // A rename replaces an existing target in one step: whoever opens that name gets the old
        // file or the finished new one, never a half-written one.
        ok = ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0;
        if (! ok)
            ::unlink (from.toRawUTF8());
    }
    return ok;
}

/** The file stream an audio writer writes through, remembering what the framework's stream
    forgets: a write or a seek that failed, and the furthest byte written. The writer's last
    buffer and its header go out when it closes, where a full disk or a size limit is never
    reported, so the caller compares the file's size with the furthest byte afterwards. */
class CheckedFileStream : public juce::OutputStream
{
public:
    // The audio writer owns and destroys this stream before the result can be judged, so both
    // findings go into variables of the caller, which must outlive the stream.
    CheckedFileStream (const juce::File& file, std::int64_t& furthest, bool& failed)
        : inner (file, 32768), furthest (furthest), failed (failed)
    {
    }

    bool openedOk() const { return inner.openedOk(); }

    void flush() override
    {
        inner.flush();
        noteStatus();
    }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 position) override
    {
        const bool ok = inner.setPosition (position);
        failed = failed || ! ok;
        noteStatus();
        return ok;
    }
    bool write (const void* data, size_t bytes) override
    {
        const bool ok = inner.write (data, bytes);
        failed = failed || ! ok;
        // The maximum matters because a writer seeks back to fill in its header: after that the
        // position is small again, while the file must still reach the furthest byte.
        furthest = std::max<std::int64_t> (furthest, inner.getPosition());
        noteStatus();
        return ok;
    }

private:
    void noteStatus()
    {
        if (inner.getStatus().failed())
            failed = true;
    }

    juce::FileOutputStream inner;
    std::int64_t& furthest;
    bool& failed;
};

/** True when `file` holds every byte up to `furthest` and reads back as `channels` x `samples`. */
bool wholeAudioFile (const juce::File& file, std::int64_t furthest, int channels, int samples)
{
    // The size check comes first because a header can promise more samples than a truncated file
    // holds.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || (std::int64_t) info.st_size < furthest)
        return false;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By its content: the sibling's name ends in no audio extension.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    return reader != nullptr && (int) reader->numChannels == channels && reader->lengthInSamples == samples;
}

// Flushes the file's data to the disk through a new descriptor, as the audio writer has already
// closed its own. The descriptor is closed even when the sync fails, and a failed close counts as
// a failure too.
bool syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    return (::close (fd) == 0) && ok;
}

bool isAiff (const juce::File& file)
{
    return file.hasFileExtension ("aif;aiff");
}

} // namespace

// Fills `take` with at most `maxSeconds` of the file and a mono mix that averages its channels.
// False when the file can't be opened, holds no samples, is longer than an int can count or
// doesn't fit in memory; name and rate are set only on success.
bool readTake (juce::AudioFormatManager& formats, const juce::File& file, Take& take)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (stemfiles::openStem (formats, file, reader).isNotEmpty() || reader == nullptr)
        return false;
    const auto length = std::min ((std::int64_t) (maxSeconds * reader->sampleRate), stemfiles::honestSamples (file, *reader));
    const int channels = std::max (1, (int) reader->numChannels);
    if (length <= 0 || length > std::numeric_limits<int>::max())
        return false;
    try
    {
        // Both buffers are sized inside the try, so a long file that memory can't hold leaves an
        // empty take instead of ending the program.
        take.audio.setSize (channels, (int) length);
        take.mono.assign ((size_t) length, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        take.audio.setSize (0, 0);
        take.mono = {};
        return false;
    }
    // setSize leaves the samples undefined, so they are zeroed before the read.
    take.audio.clear();
    reader->read (take.audio.getArrayOfWritePointers(), channels, 0, (int) length);
    const float scale = 1.0f / (float) channels;
    for (int c = 0; c < channels; ++c)
    {
        float* x = take.audio.getWritePointer (c);
        for (int i = 0; i < (int) length; ++i)
        {
            // One NaN would spread into the mono mix and the frame levels, and the sort that finds
            // the noise floor needs values that can be ordered.
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
            take.mono[(size_t) i] += x[i] * scale;
        }
    }
    take.rate = reader->sampleRate;
    take.name = file.getFileName();
    return true;
}

// Returns pairs of first and last frame. A phrase opens at the first frame above the threshold and
// closes at the 30th quiet frame in a row, so shorter gaps stay inside it. Loud frames 10 to 50
// followed by quiet close at frame 80, and 80 - 30 gives 50, the last loud one. A phrase still
// open at the end runs to the last frame, including any short quiet tail.
std::vector<Phrase> findPhrases (const std::vector<double>& frameRms, double threshold)
{
    std::vector<Phrase> phrases;
    bool open = false;
    int first = 0, quiet = 0;
    for (int f = 0; f < (int) frameRms.size(); ++f)
    {
        if (frameRms[(size_t) f] > threshold)
        {
            if (! open)
            {
                open = true;
                first = f;
            }
            quiet = 0;
        }
        else if (open)
        {
            if (quiet < quietFramesToClose - 1)
                ++quiet;
            else
            {
                phrases.emplace_back (first, f - quietFramesToClose);
                open = false;
                quiet = 0;
            }
        }
    }
    if (open)
        phrases.emplace_back (first, (int) frameRms.size() - 1);
    return phrases;
}

// Rates how steadily one take is pitched over a phrase: mean YIN confidence less the mean distance
// from the median pitch, where 200 cents cost a full point. Confidence 0.9 with a spread of 40
// cents gives 0.7. Too short a span gives -1, and one that is too quiet or hardly pitched gives
// -0.5.
double scoreTake (YinDetector& yin, const std::vector<float>& x, Phrase phrase, int frameLength, double noiseFloor)
{
    const std::int64_t a = (std::int64_t) phrase.first * frameLength;
    // A take that ends inside the phrase is judged on what it has; one that ends before it makes
    // the span negative, which also returns -1.
    const std::int64_t b = std::min ((std::int64_t) phrase.second * frameLength, (std::int64_t) x.size());
    if (b - a < shortestSpan)
        return -1.0;
    std::vector<double> cents;
    double confidenceSum = 0.0, energy = 0.0;
    int positions = 0;
    // The shortest span, 2048 samples, gives exactly four readings, at offsets 0, 256, 512 and
    // 768. Four pitched readings are required below, so there each one must be pitched.
    for (std::int64_t p = a; p <= b - (yinWindow + scoreHop); p += scoreHop)
    {
        float confidence = 0.0f;
        const float hz = yin.detect (x.data() + p, yinThreshold, confidence);
        if (hz > 0.0f && confidence > pitchedConfidence)
        {
            // The 440 Hz reference cancels out, since only distances from the median are used.
            // Cents make the spread mean the same for low and high voices.
            cents.push_back (1200.0 * std::log2 (hz / 440.0));
            confidenceSum += confidence;
        }
        for (int i = 0; i < energySamples; ++i)
            energy += (double) x[(size_t) (p + i)] * x[(size_t) (p + i)];
        ++positions;
    }
    // The noise floor is the base take's, for all takes. Energy counts every reading, pitched or
    // not, so a take that is silent for most of the phrase is held back.
    if (cents.size() < 4 || 1.9 * noiseFloor > std::sqrt (energy / std::max (1, energySamples * positions)))
        return -0.5;
    std::sort (cents.begin(), cents.end());
    // The median keeps a few octave errors from shifting the centre that the others are measured
    // against.
    const double median = cents[cents.size() / 2];
    double spread = 0.0;
    for (double c : cents)
        spread += std::abs (c - median);
    spread /= (double) cents.size();
    return confidenceSum / (double) cents.size() - spread / 200.0;
}

// Mono is raised to two channels; two or more stay as they are.
int previewChannels (int baseChannels)
{
    return baseChannels <= 2 ? 2 : baseChannels;
}

// Reorders `takes`: the longest moves to the front, and the numbers in `perPhrase` follow that new
// order, counted from 1. `ok` is set only when every phrase is done; otherwise `failure` or
// `stopped` tells why it ended.
CompResult buildComp (std::vector<Take>& takes, const std::function<bool()>& shouldStop)
{
    CompResult result;
    if (takes.size() < 2)
    {
        result.failure = "Couldn't read the takes.";
        return result;
    }
    // Phrases are positions in samples, so takes at different rates would drift apart; a
    // difference of up to 1 Hz passes.
    for (const auto& t : takes)
        if (std::abs (t.rate - takes.front().rate) > 1.0)
        {
            result.failure = "The takes are at different sample rates - bounce them to one rate first.";
            return result;
        }
    size_t base = 0;
    for (size_t i = 1; i < takes.size(); ++i)
        if (takes[i].mono.size() > takes[base].mono.size())
            base = i;
    // With the longest take as base, no winner reaches past the output's end. If the third take is
    // the longest, it becomes number 1 and the former first becomes number 3. The reference `b`
    // must be taken after this swap.
    std::swap (takes[0], takes[base]);
    const Take& b = takes[0];
    const double rate = b.rate;

    // At 48000 Hz a frame is 480 samples. A rate below 100 Hz gives a frame length of 0, which the
    // next line catches before dividing.
    const int frameLength = (int) (0.01 * rate);
    const int frames = frameLength > 0 ? (int) (b.mono.size() / (size_t) frameLength) : 0;
    if (frames == 0)
    {
        result.failure = "The first take is too short to hear phrases in.";
        return result;
    }
    std::vector<double> frameRms ((size_t) frames);
    for (int f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        for (int i = 0; i < frameLength; ++i)
        {
            const double v = b.mono[(size_t) f * (size_t) frameLength + (size_t) i];
            sum += v * v;
        }
        frameRms[(size_t) f] = std::sqrt (sum / frameLength);
    }
    auto sorted = frameRms;
    std::sort (sorted.begin(), sorted.end());
    // The level at the 5 % rank: of 1000 frames, entry 50 of the sorted list. The lower bound of
    // 1e-5 on the threshold keeps near-silent frames from opening phrases when the floor is
    // digital silence.
    const double noiseFloor = sorted[(size_t) std::floor (floorRank * frames)];
    const auto phrases = findPhrases (frameRms, std::max (1e-5, thresholdOverFloor * noiseFloor));

    YinDetector yin;
    yin.configure (rate > 0.0 ? rate : 48000.0, yinWindow);

    result.output.makeCopyOf (b.audio);
    result.rate = rate;
    result.baseName = b.name;
    const int fade = (int) (0.03 * rate);
    juce::StringArray winners;
    for (const auto& phrase : phrases)
    {
        // Asked once per phrase. After a stop, `output` holds the base with only the swaps made so
        // far.
        if (shouldStop && shouldStop())
        {
            result.stopped = true;
            return result;
        }
        size_t winner = 0;
        double best = scoreTake (yin, takes[0].mono, phrase, frameLength, noiseFloor);
        for (size_t t = 1; t < takes.size(); ++t)
        {
            const double s = scoreTake (yin, takes[t].mono, phrase, frameLength, noiseFloor);
            // Strictly greater, so a tie keeps the earlier take, and the base stays wherever no
            // other take beats it.
            if (s > best)
            {
                best = s;
                winner = t;
            }
        }
        winners.add (juce::String ((int) winner + 1));
        if (winner == 0)
            continue;
        const Take& w = takes[winner];
        const int u = phrase.first * frameLength;
        const int v = std::min ({ phrase.second * frameLength, w.audio.getNumSamples(), result.output.getNumSamples() });
        // Fade in and fade out need 30 ms each. At 48000 Hz a span under 2880 samples would make
        // them overlap, so the base stays there and no swap is counted, though the winner is
        // already listed.
        if (v - u < 2 * fade)
            continue;
        for (int k = 0; k < result.output.getNumChannels(); ++k)
        {
            float* out = result.output.getWritePointer (k);
            // A winner with fewer channels than the base repeats its last one, so a mono take
            // fills both sides of a stereo comp.
            const float* in = w.audio.getReadPointer (std::min (k, w.audio.getNumChannels() - 1));
            for (int n = u; n < v; ++n)
            {
                // A linear crossfade that starts and ends on the base, so the splice makes no
                // jump. With a fade of 1440 samples, the winner's share is 0 at `u`, 0.5 after 720
                // samples and 1 from 1440 on, then falls the same way towards `v`.
                const double g = n - u < fade ? (double) (n - u) / fade : v - n < fade ? (double) (v - n) / fade : 1.0;
                out[n] = (float) ((1.0 - g) * out[n] + g * in[n]);
            }
        }
        ++result.swaps;
    }
    result.phrases = (int) phrases.size();
    result.perPhrase = winners.joinIntoString (" ");
    result.ok = true;
    return result;
}

// Finds the start that all names share, ignoring case, and strips digits, blanks and punctuation
// from its end: "Lead Vox 01" and "lead vox 02" share "Lead Vox 0", which becomes "Lead Vox". When
// one character or less is left, the first take's whole name is used.
juce::String compBaseName (const juce::Array<juce::File>& takes)
{
    if (takes.isEmpty())
        return "Comp";
    const auto first = takes[0].getFileNameWithoutExtension();
    auto shared = first;
    for (int i = 1; i < takes.size(); ++i)
    {
        const auto other = takes[i].getFileNameWithoutExtension();
        int n = 0;
        while (n < shared.length() && n < other.length()
               && juce::CharacterFunctions::toLowerCase (shared[n]) == juce::CharacterFunctions::toLowerCase (other[n]))
            ++n;
        shared = shared.substring (0, n);
    }
    shared = shared.trim();
    while (shared.isNotEmpty() && (juce::String ("-_.#,() ").containsChar (shared.getLastCharacter())
                                   || juce::CharacterFunctions::isDigit (shared.getLastCharacter())))
        shared = shared.dropLastCharacters (1);
    shared = shared.trim();
    return shared.length() <= 1 ? first : shared;
}

// Tries "(comped)", then "(comped 2)" up to "(comped 999)". With all of them taken it returns an
// empty file, which the writers below refuse as a target.
juce::File freeCompFile (const juce::File& folder, const juce::String& fullBase)
{
    // A take may be named up to the limit; its comp's name adds up to 17 bytes.
    const auto base = cutToBytes (fullBase, kMostNameBytes - (std::size_t) juce::String (" (comped 999).wav").getNumBytesAsUTF8());
    const auto first = folder.getChildFile (base + " (comped).wav");
    if (! first.exists())
        return first;
    for (int n = 2; n <= 999; ++n)
    {
        const auto f = folder.getChildFile (base + " (comped " + juce::String (n) + ").wav");
        if (! f.exists())
            return f;
    }
    return {};
}

// The name beside `dawFile` for its copy, with the same extension. Only the stem is shortened to
// fit, so the tail and the extension stay whole.
juce::File safetyCopyFor (const juce::File& dawFile)
{
    const juce::String tail = " (original before QUORVEN)";
    // The subtraction is unsigned; capping what is taken off makes an overlong extension leave
    // room 0 instead of wrapping to a huge number.
    const auto room = kMostNameBytes - std::min<std::size_t> (kMostNameBytes, (std::size_t) (tail + dawFile.getFileExtension()).getNumBytesAsUTF8());
    return dawFile.getSiblingFile (cutToBytes (dawFile.getFileNameWithoutExtension(), room) + tail + dawFile.getFileExtension());
}

// Writes 24-bit AIFF or WAV, chosen by the target's extension, and replaces an existing target. On
// a failure before the final move the target is untouched and the sibling is deleted.
bool writeAudioThroughSibling (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int channels)
{
    if (target == juce::File() || target.isDirectory() || audio.getNumChannels() < 1 || channels < 1 || rate <= 0.0)
        return false;
    const auto sibling = siblingOf (target);
    bool ok = false, failed = false;
    std::int64_t furthest = 0;
    {
        auto stream = std::make_unique<CheckedFileStream> (sibling, furthest, failed);
        if (! stream->openedOk())
        {
            stream.reset();
            sibling.deleteFile();
            return false;
        }
        std::unique_ptr<juce::AudioFormat> format;
        if (isAiff (target))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
        if (writer != nullptr)
        {
            // Ownership passes only once a writer exists; without one, `stream` still has to close
            // and free the file itself.
            stream.release();   // the writer owns it now
            std::vector<const float*> lanes ((size_t) channels);
            // Channels beyond those in the buffer repeat its last one, so mono audio written as
            // two channels sounds on both sides.
            for (int c = 0; c < channels; ++c)
                lanes[(size_t) c] = audio.getReadPointer (std::min (c, audio.getNumChannels() - 1));
            ok = writer->writeFromFloatArrays (lanes.data(), channels, audio.getNumSamples());
            writer.reset();   // writes the final header and closes the file; fsync follows
        }
    }
    // The order counts: `failed` and `furthest` are final only after the writer has closed, and
    // the file is read back only after its sync succeeds.
    ok = ok && ! failed && syncFile (sibling) && wholeAudioFile (sibling, furthest, channels, audio.getNumSamples());
    if (! ok)
    {
        sibling.deleteFile();
        return false;
    }
    return putInPlace (sibling, target, false);
}

// Copies byte for byte, so headers and extra chunks survive. With `exclusive`, an existing target
// is kept and the result is false; otherwise it is replaced.
bool copyThroughSibling (const juce::File& source, const juce::File& target, bool exclusive)
{
    if (target == juce::File() || target.isDirectory())
        return false;
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the check for a
    // regular file then turns such a source away.
    const int in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (in);
        return false;
    }
    const auto sibling = siblingOf (target);
    // O_EXCL refuses a name that already exists. When this open fails, nothing is unlinked, since
    // whatever lies there isn't this call's file.
    const int out = ::open (sibling.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
    {
        ::close (in);
        return false;
    }
    std::vector<char> chunk (1 << 20);
    std::int64_t copied = 0;
    bool ok = true;
    for (;;)
    {
        const auto n = ::read (in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        // A write may take only part of the chunk, so it goes on from `done`. A write of 0 bytes
        // counts as a failure, or the loop could run forever.
        for (ssize_t done = 0; ok && done < n;)
        {
            const auto w = ::write (out, chunk.data() + done, (size_t) (n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (! ok)
            break;
        copied += n;
    }
    ::close (in);
    ok = ok && ::fsync (out) == 0;
    struct stat written {};
    // Comparing with the source's size from before the copy also rejects a source that grew or
    // shrank meanwhile.
    ok = ok && ::fstat (out, &written) == 0 && written.st_size == copied && copied == (std::int64_t) info.st_size;
    ok = (::close (out) == 0) && ok;
    if (! ok)
    {
        ::unlink (sibling.getFullPathName().toRawUTF8());
        return false;
    }
    return putInPlace (sibling, target, exclusive);
}

} // namespace tandel::comp
