/*
 * Passes the shared divider straight to the look's groove painter.
 */
#include "PagePainters.h"

#include "look/SurfacePainters.h"

namespace tandel::pages
{

void divider (juce::Graphics& g, int x0, int x1, int y)
{
    look::groove (g, x0, x1, y);
}

} // namespace tandel::pages
