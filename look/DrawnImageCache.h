#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace tandel::look
{

/** Costly drawings kept as images, by a key comparable with ==, at most `capacity` of them,
    the least recently used going first. Software images only, so a cache held in a static
    outlives the framework's shutdown harmlessly. Safe from several threads. */
template <typename Key>
class DrawnImageCache
{
public:
    explicit DrawnImageCache (size_t capacityToKeep) : capacity (capacityToKeep)
    {
        // One image made before the cache is complete: in debug builds the framework's
        // counter of live images is then torn down after the cache, never while it holds some.
        juce::Image first (juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType());
    }

    /** The image drawn for `key`; `draw()` makes it (returning a juce::Image) when missing. */
    template <typename Draw>
    juce::Image get (const Key& key, Draw&& draw)
    {
        const std::lock_guard<std::mutex> hold (lock);
        for (auto& e : entries)
            if (e.key == key)
            {
                e.used = ++clock;
                return e.image;
            }
        if (entries.size() >= capacity && ! entries.empty())
        {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->used < oldest->used)
                    oldest = it;
            entries.erase (oldest);
        }
        entries.push_back ({ key, draw(), ++clock });
        return entries.back().image;
    }

private:
    struct Entry
    {
        Key key;
        juce::Image image;
        std::uint64_t used = 0;
    };

    const size_t capacity;
    std::mutex lock;
    std::vector<Entry> entries;
    std::uint64_t clock = 0;
};

} // namespace tandel::look
