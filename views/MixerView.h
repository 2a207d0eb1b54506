#pragma once

#include "hub/TandelHub.h"
#include "look/Button.h"
#include "services/PluginMicClient.h"
#include "services/VoiceCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

/** The mixer room's own colours (ARGB), beside the kit's palette. Header constants, like
    tandel::look's. */
namespace tandel::mc
{
const juce::Colour gold { 0xffe8a33d };      ///< floor grid; the padlock while the mix is open
const juce::Colour gold2 { 0xffffd27a };     ///< locked chip, info line, hovered chooser labels
const juce::Colour text { 0xffe8eaed };      ///< ball name labels
const juce::Colour orbHot { 0xffffedc2 };    ///< a too-loud ball
const juce::Colour orbNorm { 0xffe8a33d };   ///< a normal ball; base of sub-room balls
const juce::Colour orbMuted { 0xff4a3a20 };  ///< a muted ball
} // namespace tandel::mc

namespace tandel
{

/** The mixer room: every track processor registered in the hub is a glass ball in one room.
    Left to right is the track's "trimPan", bottom to top its depth (1 - "trimVerb", or the
    record's `roomY` while it sits in a door), the size its "outTrim"; the ball swells and
    glows with the track's level. Dragging, wheeling and double-clicking write those parameters
    of the track's own processor; the header and the song-wide row write the hub's song-wide
    atomics; the persona can be asked to move several tracks at once (APPLY lands the moves).

    Reads: the hub's snapshot and door snapshot once per 60 Hz tick (only while showing); each
    track's parameters through the record's `params` pointer, loaded at each use and never kept
    past the call (null once its processor left). Writes: parameters with
    setValueNotifyingHost, the processor's hand claims, the record's `roomY`, `panByHand` and
    `depthByHand`, the hub's doors and song-wide atomics.

    Drawing: an OpenGL context renders the sky, the floor and the balls with one fragment
    shader; the 2-D pass paints the frame, texts, labels and portals over it. Where no shader
    runs (no context, a failed build, software GL, QUORVEN_ROOM_GL=off) the 2-D pass paints
    the whole room on the CPU. QUORVEN_ROOM_GL=force keeps the shader on software GL.

    Threads: everything on the message thread, except the three renderer callbacks and the
    2-D paint while the context is attached (the framework paints components on its render
    thread, holding the message-manager lock). The render thread reads `balls` and the room
    size only under `ballLock`, `renderMode` and `viewMode` as atomics. */
class MixerView : public juce::Component,
                  public juce::OpenGLRenderer,
                  public juce::Timer
{
public:
    /** One drawn track; a plain value type. */
    struct Ball
    {
        int id = 0;                 ///< hub record id
        float x = 0.0f, y = 0.0f;   ///< centre, view pixels
        float radius = 20.0f;       ///< view pixels
        float red = 1.0f, green = 1.0f, blue = 1.0f;
        float hot = 0.0f;           ///< 1 when too loud
        float glow = 0.8f;
        int state = 0;              ///< 0 normal, 1 too loud, 3 muted
        bool locked = false;        ///< "mixLock" on
        float floorY = -1.0f;       ///< contact or shadow line, view pixels; -1 none
        juce::String name;
        juce::String panLabel;      ///< "Centre", "L 40%", "R 4%"
        float depthPct = 0.0f;      ///< "trimVerb" x 100
        float sizePct = 0.0f;       ///< "outTrim" x 100
    };

    /** The floor rectangle of a view of size w x h (every width and height floored at 0). */
    struct Floor
    {
        float left = 76.0f, top = 120.0f, width = 0.0f, height = 0.0f;
        float bottom() const noexcept { return top + height; }
        float horizon() const noexcept { return top + 0.3f * height; }
        static Floor of (float w, float h) noexcept;
    };

    MixerView();
    ~MixerView() override;

    /** Called by "‹ BACK"; set by the opener. */
    std::function<void()> onBack;

    //==============================================================================
    // Model [message thread]

    /** One rebuild of the balls from the hub (the timer's work while the view shows). */
    void rebuild();

    /** Room coordinates (pan 0..1 left to right, depth 0 back .. 1 front, size in pixels) to
        view pixels with the current camera. */
    void project (float pan, float depth, float size, float& x, float& y, float& radius, float& floorY) const;
    /** A view point to room coordinates, each clamped to 0..1 (in CLOSE the point is taken as
        the ball's contact with the floor). */
    void unproject (juce::Point<float> p, float& pan, float& depth) const;
    /** The ball within its radius + 14 pixels nearest to `p`. */
    bool nearestBall (juce::Point<float> p, int& index, float& distance) const;

    /** The parameter's normalised value, or `fallback` when the record has no parameter state
        (its processor left) or no such parameter. */
    float paramVal (const std::shared_ptr<const TandelHub::Instance>& inst, const char* paramId, float fallback) const;
    /** Sets the parameter (clamped 0..1) and hands the dial to the user. */
    void setParam (const std::shared_ptr<TandelHub::Instance>& inst, const char* paramId, float value);
    /** Puts a track back at (pan, depth): "trimVerb" outside a door, `roomY` inside one. */
    void sendHome (const std::shared_ptr<TandelHub::Instance>& inst, float pan, float depth);

    /** The numbered roster of the room's tracks ("1. name - instrument\n" ...), and `rosterIds`
        refilled. Names are made safe for the ask: control characters blank, trimmed, at most 80
        characters, so one track can never write further lines. */
    juce::String buildRoster();

    /** Appends one line to the renderer log ("ixomar_gl.log" in the data folder). Any thread:
        the write happens on the message thread, never blocking it (a FIFO or a device there is
        refused, the file is capped). */
    static void logGl (const juce::String& text);

    //==============================================================================
    // Persona ask [message thread]

    /** SPEAK TO IXO: starts or stops the room's recording. */
    void roomIxoPress();
    /** Drops the proposal; shows `text` when not empty. */
    void roomIxoClear (const juce::String& text);
    /** Takes the service's answer to an ask whose roster named `askedIds` (line n is
        askedIds[n - 1]). */
    void onIxoResult (bool ok, PluginMicClient::Result result, juce::Array<int> askedIds);
    /** The same, for the roster last built. */
    void onIxoResult (bool ok, PluginMicClient::Result result);
    /** APPLY: lands the pending moves on the tracks they named when they were asked. */
    void roomIxoApply();
    /** What the capture's transcription hands back: asks the service with a fresh roster. A
        newer ask supersedes this one: its answer, arriving later, is dropped. */
    void onTranscript (bool ok, const juce::String& text);
    /** Whether the room's voice capture is recording. */
    bool isListening() const noexcept { return voice.isActive(); }

    /** The service the ask goes to (tests give shorter timings). */
    PluginMicClient micClient;

    //==============================================================================
    // Painting [message thread, or the render thread under the message-manager lock]
    void paint (juce::Graphics& g) override;
    void resized() override;
    void drawFrame (juce::Graphics& g);
    void drawBackground2D (juce::Graphics& g);
    void drawFooterShell (juce::Graphics& g);
    void drawDragGhost (juce::Graphics& g);
    void drawFloorGrid2D (juce::Graphics& g, float alphaScale, float thickness) const;
    void drawCaptionAbove (juce::Graphics& g, juce::Component& component, const juce::String& text);
    void drawBall2D (juce::Graphics& g, const Ball& ball);
    void buildSubRoom (const std::vector<std::shared_ptr<TandelHub::Instance>>& roster);
    void paintSubRoom (juce::Graphics& g);
    void drawPortals (juce::Graphics& g);

    /** "Centre" within 4 % of the middle, else "L " or "R " and the whole percentage of the
        distance from the middle to the side: the ball's pan label for a "trimPan" of `pan`. */
    static juce::String panLabelFor (float pan);

    /** Label boxes of one paint, placed in ball order so that names do not overlap. */
    static std::vector<juce::Rectangle<int>> placeLabels (const juce::Array<Ball>& balls, int viewHeight);

    //==============================================================================
    // Footer geometry
    std::vector<juce::Rectangle<float>> portalRects() const;
    std::vector<juce::Rectangle<float>> doorTypeRects() const;
    /** A door id, -2 for the new-door slot, -1 for none. */
    int portalHit (juce::Point<float> p) const;
    /** How far the portals overflow their strip, pixels. */
    float portalOverflow() const;

    /** The mix-lock chip at the header's right end: 132 x 26 ending 38 px from the right edge,
        or the padlock alone (26 x 26) where the header's five buttons and a status line of 200 px
        would not fit before the whole chip. The header's buttons and status line end 8 px left
        of it. */
    juce::Rectangle<float> lockChipArea() const;

    //==============================================================================
    // Mouse [message thread]
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;

    //==============================================================================
    // Renderer [render thread]
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    /** True while the shader program is linked and drawing. */
    bool isGlReady() const noexcept { return glReady.load(); }
    /** Whether the OpenGL context is attached. */
    bool isGlAttached() const noexcept { return glContext.isAttached(); }
    /** A fragment source used instead of the scene's (tests: a failing build). */
    void setFragmentSourceForTests (juce::String source) { fragmentOverride = std::move (source); }
    /** Holds the scene time at `seconds` (tests: a fixed frame); negative lets it run. */
    void setSceneTimeForTests (double seconds) noexcept { fixedSceneTime.store (seconds); }

    void timerCallback() override;

    /** Camera choice: 0 WIDE, 1 DEEP, 2 CLOSE. */
    void chooseCamera (int mode);

    /** The scene shader's fragment source. */
    static const char* sceneFragmentSource();

    static constexpr int maxShaderBalls = 64;

private:
    friend struct MixerViewProbe;

    void showRelistenAlert();
    void mouseDownSubRoom (const juce::MouseEvent& e);
    std::shared_ptr<TandelHub::Instance> grabbedInstance() const;
    bool inDoor (const TandelHub::Instance& inst) const noexcept { return inst.doorKind.load() >= 1; }
    float currentDepth (const std::shared_ptr<TandelHub::Instance>& inst) const;
    float smoothedLevelFor (int id, float level);
    /** The fast-attack, slow-release envelope of `id`, started at `start` for a new id. */
    float followEnvelope (int id, float start, float level, float attack, float release);
    /** The record's shown level, dB, held to +-120; -120 for a value that is not a number. */
    static float levelOf (const TandelHub::Instance& inst) noexcept;
    /** Moves `next` into `balls` under the lock, with the size they were placed for. */
    void publishBalls (juce::Array<Ball>& next);
    void refindIndices();
    void standDownToCpu (const juce::String& why);
    /** Attaches the context unless QUORVEN_ROOM_GL=off or the display has no OpenGL. */
    void attachContextIfUsable();
    void paintMainRoom (juce::Graphics& g);
    double sceneSeconds() const;

    float portalScroll = 0.0f;
    look::Button speakButton { "SPEAK TO IXO", true };
    look::Button applyButton { "APPLY", true };
    look::Button noButton { "NO" };
    juce::Label statusLabel;
    VoiceCapture voice;
    juce::Array<PluginMicClient::Move> pendingMoves;
    juce::Array<int> rosterIds;         // line n of the last roster built names rosterIds[n - 1]
    juce::Array<int> pendingIds;        // the same for the roster the pending proposal answered
    juce::Array<int> litIds;
    int askSerial = 0;                  // the latest ask; an answer to an older one is dropped

    juce::OpenGLContext glContext;
    std::unique_ptr<juce::OpenGLShaderProgram> shader;   // render thread
    juce::uint32 vbo = 0, vao = 0;                       // render thread
    std::atomic<bool> glReady { false };
    std::atomic<bool> glStoodDown { false };
    int shownTicks = 0;                  // ticks shown with the context attached
    juce::String fragmentOverride;
    std::atomic<double> fixedSceneTime { -1.0 };
    const double createdMs = juce::Time::getMillisecondCounterHiRes();

    std::vector<std::shared_ptr<TandelHub::Instance>> instances;
    juce::CriticalSection ballLock;
    juce::Array<Ball> balls;             // under ballLock
    float roomWidth = 0.0f, roomHeight = 0.0f;   // under ballLock: the size the balls were placed for
    std::map<int, float> smoothLevel;
    std::map<int, float> levelEnvelope;
    bool doorChooserOpen = false;
    int grabbedIndex = -1;
    int hoverIndex = -1;
    int grabbedId = -1;                  // the record behind grabbedIndex, found again each rebuild
    int hoverId = -1;
    std::atomic<int> viewMode { 1 };
    std::atomic<int> renderMode { 1 };
    int openDoorId = -1;
    std::vector<TandelHub::Door> doors;
    bool dragMoved = false;
    juce::Point<float> pressPos;
    juce::Point<float> ghostPos { -1.0f, -1.0f };
    float grabPan = 0.5f, grabVerb = 0.0f;
    std::set<int> selectedIds;
    bool bandActive = false;
    juce::Point<float> bandStart, bandEnd;
    std::map<int, std::pair<float, float>> groupStart;
    juce::Point<float> grabPos;

    look::Button backButton { juce::String::fromUTF8 ("\xe2\x80\xb9 BACK") };
    look::Button relistenButton { juce::String::fromUTF8 ("\xe2\x86\xbb RE-LISTEN") };
    juce::ComboBox keyBox, platformBox;
    juce::ToggleButton monoToggle { "Mono" }, autoSpaceToggle { "Auto space" };
    look::Button wideButton { "WIDE" }, deepButton { "DEEP" }, closeButton { "CLOSE" };

    std::unique_ptr<juce::AlertWindow> relistenAlert;
    juce::Image skyImage;                // the seeded sky, drawn once per size and scale
    float skyScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};

} // namespace tandel
