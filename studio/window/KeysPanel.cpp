// The keys card's two static tables, its layout and painting. Reads and writes nothing else.
#include "studio/window/KeysPanel.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "studio/window/DeskCard.h"

#include <algorithm>

namespace tandel
{

namespace
{

#if JUCE_MAC
 // A macro rather than a constant, so that it joins with the literals " S", " O" and the others at
 // compile time.
 #define QV_COMMAND_KEY "CMD"
#else
 #define QV_COMMAND_KEY "CTRL"
#endif

// N comes from the table, so each column divides its height by its own number of rows; the lines
// of the 6-row and the 7-row column therefore do not align.
template <size_t N>
void paintColumn (juce::Graphics& g, juce::Rectangle<int> column, const std::array<StudioWindow::KeysPanel::Row, N>& rows)
{
    // Guards the division by N below and skips a column with no height.
    if (N == 0 || column.getHeight() <= 0)
        return;
    // The remainder stays empty under the last row: a height of 256 gives 7 rows of 36 and 4 px
    // over.
    const int rowH = column.getHeight() / (int) N;
    // The key takes 30 % of the column, at least 64 px but not more than the column has: 294 wide
    // gives 88.
    const int keyW = std::min (column.getWidth(), std::max (64, column.getWidth() * 30 / 100));
    auto keyFont = look::font (11.5f, true);
    keyFont.setExtraKerningFactor (0.06f);
    const auto actionFont = look::font (11.0f);
    for (size_t i = 0; i < N; ++i)
    {
        const juce::Rectangle<int> row (column.getX(), column.getY() + (int) i * rowH, column.getWidth(), rowH);
        g.setFont (keyFont);
        g.setColour (look::mine);
        g.drawText (rows[i].key, row.withWidth (keyW), juce::Justification::centredLeft, true);
        g.setFont (actionFont);
        g.setColour (look::label);
        g.drawText (rows[i].action, row.withTrimmedLeft (keyW), juce::Justification::centredLeft, true);
    }
}

} // namespace

const std::array<StudioWindow::KeysPanel::Row, 6>& StudioWindow::KeysPanel::leftRows()
{
    // Static, so the returned reference stays valid after the call.
    static const std::array<Row, 6> rows { {
        { "SPACE", "PLAY / PAUSE" },
        { "RETURN", "STOP, BACK TO THE START" },
        { "S", "SOLO THE SELECTED TRACK" },
        { "M", "MUTE THE SELECTED TRACK" },
        { "B", "PASTE THE LAST CUT AT THE PLAYHEAD" },
        { "UP / DOWN", "PREVIOUS / NEXT TRACK" },
    } };
    return rows;
}

const std::array<StudioWindow::KeysPanel::Row, 7>& StudioWindow::KeysPanel::rightRows()
{
    static const std::array<Row, 7> rows { {
        { "ESC", "CLOSE THE PANEL ON TOP" },
        { QV_COMMAND_KEY " S", "SAVE THE SESSION" },
        { QV_COMMAND_KEY " O", "OPEN A SESSION" },
        { QV_COMMAND_KEY " B", "BOUNCE THE MIX" },
        { "SHIFT CLICK", "PICK A RUN OF LANES" },
        { QV_COMMAND_KEY " CLICK", "ADD OR DROP ONE LANE" },
        { "?", "THIS LIST" },
    } };
    return rows;
}

StudioWindow::KeysPanel::KeysPanel()
{
    setLookAndFeel (&look::MetalLnF::instance());
    setInterceptsMouseClicks (true, true);
    // The button leaves the keyboard focus where it is, so clicking it does not take the keys from
    // the desk.
    closeButton.setWantsKeyboardFocus (false);
    closeButton.setMouseClickGrabsKeyboardFocus (false);
    closeButton.onClick = [this]
    {
        // `onClose` is empty until the owner sets it, and calling an empty std::function would
        // throw.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
}

StudioWindow::KeysPanel::~KeysPanel()
{
    // The look is a shared instance that this card does not own, so the link is dropped before the
    // component goes.
    setLookAndFeel (nullptr);
}

void StudioWindow::KeysPanel::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    // The button gives way when the 22 px margins leave too little room, down to 0 rather than a
    // negative size.
    const int bw = std::max (0, std::min (28, w - 44)), bh = std::max (0, std::min (26, h - 44));
    closeButton.setBounds (x + w - 22 - bw, y + 22, bw, bh);
    // Ends 8 px before the button's full width of 28.
    titleBox = { x + 22, y + 22, std::max (0, (w - 44) - 28 - 8), 26 };
    dividerRow = y + bh + 24;
    const int r = std::max (0, w - 56);
    const int top = y + 62, height = std::max (0, h - 88);
    // At 644 x 344, r is 588: the left column is 28 .. 322, the right one 332 .. 616, both 256
    // high from 62.
    leftColumn = { x + 28, top, r / 2, height };
    rightColumn = { x + 28 + r / 2 + 10, top, std::max (0, r - r / 2 - 10), height };
}

void StudioWindow::KeysPanel::paint (juce::Graphics& g)
{
    // The plate is inset because a component's painting is clipped to its bounds: the 12 px around
    // it are where the shadow can show.
    const auto card = getLocalBounds().reduced (12);
    deskcard::paintPlate (g, card);
    look::groove (g, card.getX() + 10, card.getRight() - 10, dividerRow + 1);
    deskcard::paintTitleLine (g, titleBox, "KEYS", "   THE DESK ANSWERS THESE");
    paintColumn (g, leftColumn, leftRows());
    paintColumn (g, rightColumn, rightRows());
}

} // namespace tandel
