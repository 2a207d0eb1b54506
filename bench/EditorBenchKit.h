#pragma once

#include "processor/PluginProcessor.h"
#include "support/ProcStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace qvbench
{

/** One processor for every editor and panel benchmark, in a temporary data folder. */
inline TandelAudioProcessor& sharedEditorProcessor()
{
    static const auto home = [] {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qv-editor-bench");
        dir.createDirectory();
        setenv ("TANDEL_HOME", dir.getFullPathName().toRawUTF8(), 1);
        return dir;
    }();
    juce::ignoreUnused (home);
    static TandelAudioProcessor processor;
    return processor;
}

/** Paints `c` whole once into a software image at `scale`. */
inline void paintOnce (juce::Component& c, float scale)
{
    juce::Image canvas (juce::Image::RGB, (int) std::ceil ((float) c.getWidth() * scale),
                        (int) std::ceil ((float) c.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, false);
}

/** The heap (kB) one open component holds: made by `make`, sized `w` x `h` and painted whole at
    `scale`, so the layers it keeps at that scale count; the heap in use with it open less the
    heap in use before it was made. One of the same kind is made, painted and dropped first, so
    what every instance of the process shares once (typefaces, glyph caches) is not counted. */
template <typename Make>
double openHeapKb (Make&& make, int w, int h, float scale)
{
    const auto openAndPaint = [&]
    {
        std::unique_ptr<juce::Component> c = make();
        c->setSize (w, h);
        paintOnce (*c, scale);
        return c;
    };
    openAndPaint().reset();
    const double before = qvtest::heapInUseKb();
    auto open = openAndPaint();
    return qvtest::heapInUseKb() - before;
}

} // namespace qvbench
