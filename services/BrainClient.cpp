/*
 * Fetches mixing decisions from a server in the background and answers from the last accepted
 * reply, or from the local rules when there is none. Each tick may re-read the address, moves a
 * waiting reply into use, checks whether the style or instrument changed, and then may start a
 * fetch. The reply is parsed on the HTTP worker, waits in pending and is picked up by a later
 * tick, so the decisions change only inside a tick. The generation number ties these steps
 * together: raising it makes a reply still on its way worthless.
 */
#include "services/BrainClient.h"

#include "rules/BusChainRules.h"
#include "rules/DataFiles.h"
#include "rules/DecisionReply.h"
#include "rules/EqRules.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/SendRules.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace tandel
{

namespace
{
    /** A number for the request; JSON has no infinities, so a non-finite value goes as null. */
    juce::var number (double v)
    {
        return std::isfinite (v) ? juce::var (v) : juce::var();
    }

    // Decodes explicitly as UTF-8, because juce::String's plain char pointer constructor is meant
    // for ASCII and would garble accented track names.
    juce::var text (const std::string& s)
    {
        return juce::String::fromUTF8 (s.c_str());
    }
}

BrainClient::BrainClient() = default;

BrainClient::~BrainClient()
{
    // The flag falls before the cancel, so a reply callback already queued for the message thread
    // finds it false and never touches the destroyed members.
    alive->exchange (false);
    HttpClient::cancel (fetchId);
}

//==============================================================================
juce::File BrainClient::mdir()
{
    return files::dataFolderCreated();
}

juce::String BrainClient::installId()
{
    const auto file = mdir().getChildFile ("install.json");
    // A missing, damaged, deep, huge or special file (a FIFO) is replaced by a new one.
    const auto parsed = JsonReader::varFromFile (file);
    if (const auto* obj = parsed.getDynamicObject())
    {
        const auto& id = obj->getProperty ("installId");
        // An id that is empty or not a string counts as missing, and the whole file is then
        // written anew.
        if (id.isString() && id.toString().isNotEmpty())
            return id.toString();
    }

    // The dashed form has 36 characters; without its 4 dashes the id is 32 hex digits.
    const auto id = juce::Uuid().toDashedString().removeCharacters ("-");
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("installId", id);
    files::replaceWithText (file, tandel::files::jsonText (juce::var (obj)));   // a failed write is ignored
    return id;
}

void BrainClient::reloadConfig()
{
    // Looked at on the message thread every 8th tick, parsed only when it changed: 64
    // processors would otherwise open and parse it eight times a second between them. The
    // reader never blocks on a FIFO and never reads more than the settings cap.
    const auto file = mdir().getChildFile ("brain.json");
    const auto stamp = FileStamp::of (file);
    if (! configLooked || stamp != configStamp)
    {
        configLooked = true;
        configStamp = stamp;
        // Cleared before parsing, so a file that was deleted, damaged or lost its "url" falls back
        // to the environment variable instead of keeping the old address.
        fileUrl.clear();
        if (stamp.exists)
        {
            const auto parsed = JsonReader::varFromFile (file);
            if (const auto* obj = parsed.getDynamicObject())
                fileUrl = obj->getProperty ("url").toString();
        }
    }
    juce::String url = fileUrl;
    if (url.isEmpty())
        if (const char* env = std::getenv ("QUORVEN_BRAIN_URL"))
            url = juce::String::fromUTF8 (env);

    url = juce::String (HttpClient::trimBase (url.toStdString()));
    // Compared after trimming, so an added trailing "/" does not count as a change. Clearing
    // lastKey makes the next enabled tick start a new cycle with full attempts: a key always
    // contains "|" and so never equals the empty string.
    if (url != baseUrl)
    {
        baseUrl = url;
        lastKey.clear();
        forgetReplies();
    }
    enabled = baseUrl.isNotEmpty();
}

void BrainClient::forgetReplies()
{
    ++generation;
    current = nullptr;
    {
        const juce::ScopedLock sl (blobLock);
        pending = nullptr;
    }
    // The fetch in flight belongs to the old generation: stop it; its reply would be dropped.
    if (fetchInFlight.exchange (false))
        HttpClient::cancel (fetchId);
    fetchId = 0;
}

//==============================================================================
void BrainClient::tick (const tandel::Features& f, const std::string& style, const std::string& instrument,
                        const std::string& trackName, int instrumentIndex)
{
    // The counter is tested before it is raised: calls 1 to 7 see 0 to 6 and skip, call 8 sees 7,
    // reloads and starts again from 0.
    if (tickCounter++ >= 7)
    {
        tickCounter = 0;
        reloadConfig();
    }

    if (! enabled)
    {
        // Tested first so that an idle, disabled client does not raise the generation and take the
        // lock on every tick.
        if (current != nullptr || pending != nullptr || fetchInFlight.load())
            forgetReplies();
        return;
    }

    {
        const juce::ScopedLock sl (blobLock);
        if (pending != nullptr)
            current = std::exchange (pending, nullptr);
    }

    // Only style and instrument form the key. A renamed track or new measurements keep the reply
    // in use and merely go out with the next fetch.
    const auto key = style + "|" + instrument;
    if (key != lastKey)
    {
        lastKey = key;
        attemptsLeft = kAttemptsPerKey;
        forgetReplies();
    }

    // Having a reply does not stop the fetching: later attempts send newer measurements, and each
    // good reply replaces the one before. Failures use up attempts too, so after six requests the
    // key falls silent and its last good reply stays in use.
    if (! fetchInFlight.load() && attemptsLeft > 0)
    {
        --attemptsLeft;
        kickFetch (f, style, instrument, trackName, instrumentIndex);
    }
}

void BrainClient::kickFetch (const tandel::Features& f, const std::string& style, const std::string& instrument,
                             const std::string& trackName, int instrumentIndex)
{
    HttpRequest request;
    request.url = baseUrl.toStdString() + "/decide";
    request.method = "POST";
    request.body = buildRequest (f, style, instrument, trackName, instrumentIndex, installIdentifier.toStdString());
    request.headers = { { "Content-Type", "application/json" } };
    request.timeoutMs = kRequestTimeoutMs;
    request.maxBytes = kJsonReplyMaxBytes;

    fetchInFlight.exchange (true);
    const auto asked = generation;
    fetchId = HttpClient::send<std::shared_ptr<const Blob>> (
        std::move (request), alive,
        [] (HttpResponse&& r)
        {
            auto blob = std::make_shared<Blob>();
            // A failed request still hands back a blob, left invalid, because the callback below
            // must run to clear fetchInFlight; otherwise no further fetch could start.
            if (r.ok)   // a reply with another status is no decision, whatever its body says
                parseInto (r.body, *blob);
            return std::shared_ptr<const Blob> (std::move (blob));
        },
        [this, asked] (std::shared_ptr<const Blob> blob)
        {
            // Returns before touching fetchId or fetchInFlight, since forgetReplies has already
            // reset them and they may now describe a newer fetch.
            if (asked != generation)
                return;   // asked for a key, address or state that is no longer current
            if (blob != nullptr && blob->valid)
            {
                const juce::ScopedLock sl (blobLock);
                pending = std::move (blob);
            }
            fetchId = 0;
            fetchInFlight.store (false);
        });
}

//==============================================================================
bool BrainClient::serves() const
{
    return enabled && current != nullptr && current->valid;
}

// While serving, both arguments are ignored and the caller gets its own copy, because the blob is
// shared and immutable.
std::vector<rules::EqBand> BrainClient::eqRules (const tandel::Features& f, const tandel::Rulebook& book) const
{
    return serves() ? current->eq : rules::eqRules (f, book);
}

rules::VocalChain BrainClient::vocalChain (const tandel::Rulebook& book) const
{
    return serves() ? current->vocalChain : rules::vocalChain (book);
}

rules::SendDecision BrainClient::sendRules (const tandel::Features& f, const tandel::Rulebook& book) const
{
    return serves() ? current->sends : rules::sendRules (f, book);
}

//==============================================================================
std::string BrainClient::buildRequest (const tandel::Features& f, const std::string& style,
                                       const std::string& instrument, const std::string& trackName,
                                       int instrumentIndex, const std::string& installIdentifier)
{
    auto* features = new juce::DynamicObject();
    features->setProperty ("detectedInstrument", text (f.detectedInstrument));
    features->setProperty ("rmsDbfs", number (f.rmsDbfs));
    features->setProperty ("peakDbfs", number (f.peakDbfs));
    features->setProperty ("crestFactorDb", number (f.crestFactorDb));
    features->setProperty ("lufsIntegrated", number (f.lufsIntegrated));
    features->setProperty ("dynamicRangeDb", number (f.dynamicRangeDb));
    features->setProperty ("spectralCentroidHz", number (f.spectralCentroidHz));
    features->setProperty ("spectralRolloffHz", number (f.spectralRolloffHz));
    features->setProperty ("transientDensity", number (f.transientDensity));
    features->setProperty ("stereoWidth", number (f.stereoWidth));
    features->setProperty ("stereoCorrelation", number (f.stereoCorrelation));
    auto* bands = new juce::DynamicObject();
    // Unnamed bands are skipped because a juce::Identifier must not be empty.
    for (const auto& [name, share] : f.frequencyBands)
        if (! name.empty())
            bands->setProperty (juce::Identifier (juce::String::fromUTF8 (name.c_str())), number (share));
    features->setProperty ("frequencyBands", juce::var (bands));

    auto* root = new juce::DynamicObject();
    root->setProperty ("style", text (style));
    root->setProperty ("instrument", text (instrument));
    root->setProperty ("filename", text (trackName));
    root->setProperty ("instrumentIndex", instrumentIndex);
    if (! installIdentifier.empty())
        root->setProperty ("installId", text (installIdentifier));
    root->setProperty ("features", juce::var (features));
    return tandel::files::jsonText (juce::var (root), true, 15).toStdString();
}

void BrainClient::parseInto (const std::string& reply, Blob& blob)
{
    blob.valid = false;
    nlohmann::json j;
    std::string error;
    // Presence alone decides: an "error" key refuses the reply even when its value is null, and a
    // reply with "gain" and "comp" but no "eq" is refused whole.
    if (! JsonReader::parse (reply, j, error, { kJsonReplyMaxBytes }) || ! j.is_object() || j.contains ("error")
        || ! j.contains ("gain") || ! j.contains ("comp") || ! j.contains ("eq"))
        return;

    auto r = rules::limitDecisionReply (rules::parseDecisionReply (j));
    blob.eq = std::move (r.eq);
    blob.gain = std::move (r.gain);
    blob.comp = std::move (r.comp);
    blob.sat = std::move (r.sat);
    blob.panPosition = r.pan.panPosition;
    blob.panLogic = r.pan.panLogic;
    blob.sends = std::move (r.sends);
    blob.deess = r.deess;
    blob.transient = r.transient;
    blob.pitch = r.pitch;
    blob.master = std::move (r.master);
    blob.vocalChain = std::move (r.vocalChain);
    // Set last, after the limited values are stored, so each early return above leaves the blob
    // refused.
    blob.valid = true;
}

} // namespace tandel
