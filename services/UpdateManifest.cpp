#include "services/UpdateManifest.h"

#include "services/ServiceConfig.h"
#include "services/WebLink.h"

#include "rules/JsonReader.h"

#include <nlohmann/json.hpp>

#include <map>

namespace tandel
{

namespace
{
    /** The member's text, trimmed; "" when missing, not a text, or holding a control character
        (a NUL would cut the text short wherever it is handed on: "abc\u0000../x" read "abc"). */
    std::string trimmedText (const nlohmann::json& obj, const char* key)
    {
        const auto it = obj.find (key);
        if (it == obj.end() || ! it->is_string())
            return {};
        const auto& raw = it->get_ref<const std::string&>();
        for (unsigned char c : raw)
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return {};
        const auto text = juce::String::fromUTF8 (raw.data(), (int) raw.size()).trim().toStdString();
        return text.find_first_of ("\t\n\r\x7f") == std::string::npos ? text : std::string();
    }

    /** One pass per manifest address: who is waiting and what arrived. Message thread only. */
    struct Pass
    {
        bool done = false;
        std::shared_ptr<const UpdateManifest> result;
        std::vector<std::pair<std::weak_ptr<std::atomic<bool>>, std::function<void (std::shared_ptr<const UpdateManifest>)>>> waiting;
        std::vector<bool> guarded;
    };

    std::map<std::string, Pass>& passes()
    {
        static std::map<std::string, Pass> p;
        return p;
    }
}

bool UpdateManifest::isSafeRecipeName (const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (unsigned char c : name)
        if (! ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

UpdateManifest UpdateManifest::parse (const std::string& text)
{
    UpdateManifest m;
    nlohmann::json j;
    std::string error;
    if (! JsonReader::parse (text, j, error, { kJsonReplyMaxBytes }) || ! j.is_object())
        return m;
    m.read = true;

    if (const auto p = j.find ("plugin"); p != j.end() && p->is_object())
    {
        m.hasPlugin = true;
        m.pluginVersion = trimmedText (*p, "version");
        m.pluginDownload = trimmedText (*p, "download");
        if (! WebLink::isSafe (m.pluginDownload))
            m.pluginDownload.clear();
    }

    if (const auto list = j.find ("recipes"); list != j.end() && list->is_array())
        for (const auto& r : *list)
        {
            if (! r.is_object())
                continue;
            Recipe recipe;
            recipe.name = trimmedText (r, "name");
            recipe.url = trimmedText (r, "url");
            if (const auto v = r.find ("version"); v != r.end())
            {
                if (! v->is_number_integer() || v->get<long long>() < 1 || v->get<long long>() > 1000000000)
                    continue;
                recipe.version = (int) v->get<long long>();
            }
            HttpRequest probe;
            probe.url = recipe.url;
            if (isSafeRecipeName (recipe.name) && HttpClient::refusal (probe).empty())
                m.recipes.push_back (std::move (recipe));
        }
    return m;
}

std::string UpdateManifest::address()
{
    const auto base = HttpClient::trimBase (ServiceConfig::read (ServiceConfig::updateUrl));
    return base.empty() ? std::string() : base + "/quorven/manifest.json";
}

void UpdateManifest::obtain (Liveness owner, std::function<void (std::shared_ptr<const UpdateManifest>)> onMessage)
{
    const auto url = address();
    if (url.empty())
    {
        if (onMessage)
            onMessage (std::make_shared<const UpdateManifest>());
        return;
    }

    auto& pass = passes()[url];
    const bool first = pass.waiting.empty() && ! pass.done;
    if (pass.done)
    {
        HttpClient::deliver (owner, owner != nullptr, [fn = std::move (onMessage), m = pass.result] { if (fn) fn (m); });
        return;
    }
    pass.waiting.emplace_back (owner, std::move (onMessage));
    pass.guarded.push_back (owner != nullptr);
    if (! first)
        return;

    HttpRequest request;
    request.url = url;
    request.timeoutMs = kTimeoutMs;
    request.maxBytes = kJsonReplyMaxBytes;
    HttpClient::send<std::shared_ptr<const UpdateManifest>> (
        std::move (request), nullptr,
        [] (HttpResponse&& r)
        {
            return std::make_shared<const UpdateManifest> (r.ok ? parse (r.body) : UpdateManifest());
        },
        [url] (std::shared_ptr<const UpdateManifest> m)
        {
            auto& p = passes()[url];
            auto waiting = std::move (p.waiting);
            auto guarded = std::move (p.guarded);
            // Only a manifest that was read is kept for the process: after a failure (503, no
            // network) the next client asks again.
            if (m->read)
            {
                p.done = true;
                p.result = m;
                p.waiting.clear();
                p.guarded.clear();
            }
            else
                passes().erase (url);
            for (size_t i = 0; i < waiting.size(); ++i)
            {
                if (guarded[i])
                {
                    const auto flag = waiting[i].first.lock();
                    if (flag == nullptr || ! flag->load())
                        continue;
                }
                if (waiting[i].second)
                    waiting[i].second (m);
            }
        });
}

} // namespace tandel
