/*
 * Keeps the user's choices in one JSON object on disk and words the offer for a dial result that
 * fell short. A change takes AnswersLock, reads the file anew, edits that object and writes all of
 * it back; the read has to come after the lock, or an answer stored by another process in between
 * would be lost. offerText looks up no stored answer: its caller passes the choice in.
 */
#include "rack/OfferTexts.h"

#include "rack/GuestMap.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tandel::cal
{

namespace
{
    juce::File answersFile()
    {
        return cacheDir().getChildFile ("answers.json");
    }

    /** An exclusive flock on "answers.json.lock" for the life of the object. Waits up to
        `timeoutMs` for another process to finish its change; `held` says whether it got it. */
    class AnswersLock
    {
    public:
        explicit AnswersLock (int timeoutMs)
        {
            // Another process may create the folder at the same moment (then this mkdir
            // fails with the folder in place), so what counts is that it exists afterwards.
            // (juce::File::createDirectory gives up when it loses that race on a parent.)
            const auto dir = cacheDir();
            std::error_code ignored;
            std::filesystem::create_directories (dir.getFullPathName().toStdString(), ignored);
            if (! dir.isDirectory())
                return;
            const auto path = dir.getChildFile ("answers.json.lock").getFullPathName();
            // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, and with
            // it a share in the lock.
            fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
            for (;;)
            {
                // LOCK_NB returns at once, so the deadline can be kept. The try comes before the
                // clock is checked, so a timeout of 0 still gets one attempt.
                if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                {
                    held = true;
                    return;
                }
                // Only a lock held elsewhere or an interrupting signal is worth another try; other
                // errors end the wait at once with `held` false.
                if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                    return;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }

        // The lock file stays on disk. Were it deleted here, one process could hold the lock on
        // the removed file while another locks a new one of the same name.
        ~AnswersLock()
        {
            if (fd >= 0)
            {
                if (held)
                    ::flock (fd, LOCK_UN);
                ::close (fd);
            }
        }

        AnswersLock (const AnswersLock&) = delete;
        AnswersLock& operator= (const AnswersLock&) = delete;

        bool held = false;

    private:
        int fd = -1;
    };

    constexpr int kLockTimeoutMs = 3000;

    /** The file's object, or null when it is missing or holds anything else. */
    juce::var readAnswers()
    {
        auto parsed = tandel::JsonReader::varFromFile (answersFile(), { tandel::JsonReader::kDocumentMaxBytes });
        return parsed.getDynamicObject() != nullptr ? parsed : juce::var();   // an array counts as an object to var
    }

    bool writeAnswers (const juce::var& answers)
    {
        return files::replaceWithText (answersFile(), tandel::files::jsonText (answers, true, 15));
    }
}

juce::String answerKey (const juce::String& jobName, const juce::String& guestId)
{
    return jobName + "|" + idHash (guestId);
}

bool recallAnswer (const juce::String& key, bool& yes)
{
    // A juce::Identifier must not be made from an empty string, so this check comes first.
    if (key.isEmpty())
        return false;
    const auto answers = readAnswers();
    const juce::Identifier id (key);
    if (auto* o = answers.getDynamicObject(); o != nullptr && o->hasProperty (id))
    {
        yes = (bool) o->getProperty (id);
        return true;
    }
    return false;
}

bool rememberAnswer (const juce::String& key, bool yes)
{
    if (key.isEmpty())
        return false;
    AnswersLock lock (kLockTimeoutMs);
    if (! lock.held)
        return false;
    auto answers = readAnswers();
    // No object on file counts as no answers yet, and the write below starts a new one.
    if (answers.getDynamicObject() == nullptr)
        answers = juce::var (new juce::DynamicObject());
    answers.getDynamicObject()->setProperty (juce::Identifier (key), yes);
    return writeAnswers (answers);
}

void forgetAnswer (const juce::String& key)
{
    // With no file there is nothing to forget, and neither the folder nor the lock file is created
    // for it.
    if (key.isEmpty() || ! answersFile().existsAsFile())
        return;
    AnswersLock lock (kLockTimeoutMs);
    if (! lock.held)
        return;
    auto answers = readAnswers();
    auto* o = answers.getDynamicObject();
    const juce::Identifier id (key);
    if (o == nullptr || ! o->hasProperty (id))
        return;
    o->removeProperty (id);
    writeAnswers (answers);
}

juce::String offerText (const juce::String& guestName, const juce::String& ownName, const DialResult& result,
                        bool choseOwn, bool answered)
{
    if (result.shortfalls.isEmpty())
        return {};

    // Each shortfall must read on after "cannot": "cut 6 dB" and "track the pitch" give "cannot
    // cut 6 dB; and it cannot track the pitch."
    const auto name = shortName (guestName);
    juce::String text = "I have to be straight with you: " + name + " cannot "
                      + result.shortfalls.joinIntoString ("; and it cannot ") + ". ";
    if (! result.achieved.isEmpty())
        text += "It did manage " + result.achieved.joinIntoString (" and ") + ". ";

    // `choseOwn` counts only together with `answered`. Without an answer the closing depends on
    // `achieved`: a guest that managed something is said to stay on the track, one that managed
    // nothing to be replaced for now.
    if (answered && choseOwn)
        text += "You chose QUORVEN's own " + ownName + " for this, so that is what is running.";
    else if (answered)
        text += "You chose to keep " + name + " on it, so that part of the move is not "
                "happening - your call, and now you know.";
    else if (! result.achieved.isEmpty())
        text += "It is still on this track doing that part. The rest is yours to set by hand on the plugin "
                "- or say the word and QUORVEN's own " + ownName + " takes the whole job instead.";
    else
        text += "QUORVEN's own " + ownName + " can do the whole move. Until you say otherwise I am letting "
                "QUORVEN do it, so the mix is right - tell me to leave it to " + name + " and I will.";
    return text;
}

} // namespace tandel::cal
