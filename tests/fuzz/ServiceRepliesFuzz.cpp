// The services' readers of what servers answer, on arbitrary bytes: the decision reply, the
// update manifest and the store catalog. Nothing crashes or throws; an accepted decision reply
// holds only finite numbers inside the engines' ranges; a kept recipe has a safe name and an
// http(s) address; a kept download link is a safe https link; the catalog is read only from a
// 2xx reply; the engineer endpoints' readers always give a finite share and a text to show.
#include "pages/EngineerClient.h"
#include "services/BrainClient.h"
#include "services/StoreClient.h"
#include "services/UpdateManifest.h"
#include "services/WebLink.h"

#include "rules/DecisionReply.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text ((const char*) data, size);

    tandel::BrainClient::Blob blob;
    tandel::BrainClient::parseInto (text, blob);
    if (blob.valid)
    {
        namespace lim = tandel::rules::replyLimits;
        const auto inside = [] (double v, lim::Range r) { return std::isfinite (v) && v >= r.lo && v <= r.hi; };
        if (blob.eq.size() > (size_t) lim::eqBandsMax)
            std::abort();
        for (const auto& band : blob.eq)
            if (! inside (band.freqHz, lim::eqFreqHz) || ! inside (band.gainDb, lim::eqGainDb) || ! inside (band.q, lim::eqQ))
                std::abort();
        if (! inside (blob.comp.ratio, lim::compRatio) || ! inside (blob.panPosition, lim::panPosition))
            std::abort();
    }

    const auto manifest = tandel::UpdateManifest::parse (text);
    for (const auto& r : manifest.recipes)
    {
        tandel::HttpRequest probe;
        probe.url = r.url;
        if (! tandel::UpdateManifest::isSafeRecipeName (r.name) || r.version < 1 || ! tandel::HttpClient::refusal (probe).empty())
            std::abort();
    }
    if (! manifest.pluginDownload.empty() && ! tandel::WebLink::isSafe (manifest.pluginDownload))
        std::abort();
    if (manifest.pluginVersion.find ('\0') != std::string::npos)
        std::abort();

    tandel::HttpResponse reply;
    reply.body = text;
    juce::Array<tandel::StoreClient::Product> products;
    if (tandel::StoreClient::parseCatalog (reply, products) || ! products.isEmpty())
        std::abort();   // not a 2xx reply: never a catalog
    reply.ok = true;
    reply.status = 200;
    tandel::StoreClient::parseCatalog (reply, products);

    for (const bool whole : { false, true })
    {
        reply.ok = whole;
        const auto [ok, parsed] = EngineerClient::readReply (reply);
        if (ok != whole)
            std::abort();
        const auto [status, cutPct] = EngineerClient::statusOf (ok, parsed);
        if (! std::isfinite (cutPct) || EngineerClient::applyTextOf (ok, parsed).isEmpty() || EngineerClient::submitTextOf (ok, parsed).isEmpty())
            std::abort();
        (void) status;
    }
    return 0;
}
