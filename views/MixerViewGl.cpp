// The mixer room's OpenGL renderer: one full-screen triangle and one fragment shader paint the
// sky, the floor and up to 64 glass balls; the 2-D pass is composited over each frame.
// Render thread: the three renderer callbacks. The balls and the size they were placed for are
// copied under `ballLock`; no graphics call runs under it.
//
// Where the shader would cost more than it gives, the view stands down to the CPU painter and
// detaches the context (on the message thread): on software GL (llvmpipe, softpipe, swrast take
// every core and hundreds of milliseconds a frame, starving the audio threads), unless
// QUORVEN_ROOM_GL=force; and when no native context came up (the framework would otherwise
// show an image nothing paints). Each stand-down writes one line to the renderer log.

// The display's own connection and its X types, to ask whether it offers OpenGL at all.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "views/MixerView.h"

#include <cstdlib>
#include <cstring>

// Declared by hand with C linkage so that the linker finds the library's own symbol. displayHasGl
// is its one caller here, and it asks before a context is attached.
extern "C" int glXQueryExtension (::Display* display, int* errorBase, int* eventBase);

namespace tandel
{

using namespace juce::gl;

namespace
{

// The triangle's corners are already in clip space, so they pass through untouched. The
// attribute's name must match the lookup in renderOpenGL, which skips the vertex setup when it is
// not found.
const char* const vertexSource = R"(
attribute vec2 a;
void main()
{
    gl_Position = vec4 (a, 0.0, 1.0);
}
)";

// Works in physical pixels with y growing upwards. The arrays hold 64 entries and the loop stops
// at u_n. A u_mode below 0.5 draws a flat grid, anything higher a receding floor whose rows bunch
// towards the horizon: depth is 0 at t = 0, 1 at t = 0.53 and about 16.7 at t = 1. Above 1.5 each
// ball with a floor also darkens it. A u_refY of -0.5 or less means no reflection. Where balls
// overlap, the larger sphereDepth owns the pixel, and its colour replaces the background just
// before tone mapping.
const char* const fragmentSource = R"(
uniform float u_time;
uniform vec2 u_res;
uniform int u_n;
uniform vec2 u_pos[64];
uniform float u_rad[64];
uniform vec3 u_col[64];
uniform float u_hot[64];
uniform float u_glow[64];
uniform float u_refY[64];
uniform float u_mode;
uniform vec4 u_room;
uniform float u_hz;

float hash (vec2 q) { return fract (sin (dot (q, vec2 (127.1, 311.7))) * 43758.5453); }

float vnoise (vec2 q)
{
    vec2 i = floor (q);
    vec2 f = fract (q);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = hash (i);
    float b = hash (i + vec2 (1.0, 0.0));
    float c = hash (i + vec2 (0.0, 1.0));
    float d = hash (i + vec2 (1.0, 1.0));
    return mix (mix (a, b, w.x), mix (c, d, w.x), w.y);
}

float fbm (vec2 q)
{
    float s = 0.0;
    float amp = 0.5;
    for (int o = 0; o < 5; ++o)
    {
        s += amp * vnoise (q);
        q *= 2.02;
        amp *= 0.5;
    }
    return s;
}

void main()
{
    vec2 p = gl_FragCoord.xy;
    vec2 uv = p / u_res;
    vec3 gold = vec3 (0.95, 0.66, 0.30);
    vec3 col = vec3 (0.004, 0.0038, 0.0045);

    float bandY = 11.0 * (uv.y - (0.735 - 0.040 * uv.x));
    float band = exp (-(bandY * bandY));
    col += vec3 (0.098, 0.090, 0.076) * band * pow (fbm (3.1 * uv + vec2 (0.006 * u_time, 0.0)), 1.5);
    col += vec3 (0.012, 0.008, 0.016) * band * pow (fbm (5.2 * uv + 3.7), 2.4);

    float h1 = hash (floor (0.6 * p));
    if (h1 > 0.9958)
        col += vec3 (0.50, 0.42, 0.26) * (0.35 + 0.65 * sin (1.7 * u_time + 40.0 * h1));
    float h2 = hash (floor (0.31 * p) + 7.0);
    if (h2 > 0.9976)
        col += vec3 (0.26, 0.22, 0.15);

    col *= 1.0 - 0.45 * length (uv - vec2 (0.5, 0.5));

    float gx = u_room.x, gy = u_room.y, gw = u_room.z, gh = u_room.w;
    if (u_mode < 0.5)
    {
        if (p.x > gx && p.x < gx + gw && p.y > gy && p.y < gy + gh)
        {
            vec2 cell = vec2 (12.0 * (p.x - gx) / gw, 8.0 * (p.y - gy) / gh);
            vec2 g = abs (fract (cell) - 0.5);
            float line = smoothstep (0.44, 0.5, max (g.x, g.y));
            col += vec3 (0.10, 0.072, 0.030) * 0.16 * line;
        }
    }
    else if (p.y > gy - 30.0 && p.y < u_hz)
    {
        float t = clamp ((p.y - gy) / max (1.0, u_hz - gy), 0.0, 1.0);
        float depth = t / (1.06 - t);
        float row = smoothstep (0.40, 0.5, abs (fract (7.0 * depth) - 0.5));
        float ws = 1.0 - 0.55 * t;
        float xr = (p.x - (gx + gw / 2.0)) / max (1.0, gw * ws);
        float column = smoothstep (0.46, 0.5, abs (fract (10.0 * xr + 0.5) - 0.5));
        float fade = (1.0 - 0.85 * t) * (1.0 - smoothstep (0.55, 0.62, abs (xr)));
        col += vec3 (0.11, 0.078, 0.032) * (0.30 * row + 0.22 * column) * fade;
    }

    vec3 L = normalize (vec3 (-0.35, 0.55, 0.78));
    float bestDepth = -1.0e9;
    bool owned = false;
    vec3 ownColour = vec3 (0.0);
    for (int i = 0; i < 64; ++i)
    {
        if (i >= u_n)
            break;
        vec2 c = u_pos[i];
        float r = max (u_rad[i], 0.001);
        vec3 k = u_col[i];
        float h = u_hot[i];
        float gl = u_glow[i];
        float R = u_refY[i];
        vec2 d = p - c;
        float dist = length (d);

        col += mix (gold, k, 0.35) * exp (-abs (dist - 1.06 * r) / (0.14 * r)) * (0.06 + 0.40 * gl);
        if (R > -0.5 && p.y < R)
        {
            vec2 mirrored = vec2 (c.x, 2.0 * R - c.y);
            float m = length (p - mirrored) / (1.05 * r);
            col += mix (gold, k, 0.4) * exp (-(m * m)) * exp (-(R - p.y) / (1.7 * r)) * (0.04 + 0.14 * gl);
        }
        if (R > -0.5 && u_mode > 1.5)
        {
            float sx = (p.x - c.x) / (1.15 * r);
            float sy = (p.y - R) / (0.26 * r);
            col *= 1.0 - 0.48 * exp (-(sx * sx + sy * sy));
        }
        if (dist < r)
        {
            float z = sqrt (max (0.0, r * r - dist * dist));
            float sphereDepth = 0.6 * c.y + z;
            if (! owned || sphereDepth > bestDepth)
            {
                vec3 n = normalize (vec3 (d.x / r, d.y / r, z / r));
                float fr = 1.0 - clamp (n.z, 0.0, 1.0);
                fr = fr * fr;
                float lv = 0.25 + 0.75 * clamp (gl, 0.0, 1.0);
                float diffuse = clamp (dot (n, L), 0.0, 1.0);
                vec3 skin = mix (vec3 (1.00, 0.94, 0.82), k, 0.42);
                vec3 glass = (col + vec3 (0.010, 0.008, 0.005)) * (0.30 + 0.14 * n.z)
                             + skin * (0.14 + 0.76 * pow (diffuse, 1.25)) * lv + skin * 0.09 * lv;
                float gx2 = d.x / r + 0.36;
                float gy2 = d.y / r - 0.44;
                float glint = exp (-3.0 * (gx2 * gx2 + gy2 * gy2));
                float sweep = fr * clamp (-1.3 * n.y, 0.0, 1.0);
                float spec = pow (clamp (dot (reflect (-L, n), vec3 (0.0, 0.0, 1.0)), 0.0, 1.0), 70.0);
                float swirl = fbm (3.0 * vec2 (n.x, n.y) + vec2 (u_time * (0.4 + 2.2 * h), 0.2 * u_time));
                vec3 colour = glass + 0.42 * glint * lv + gold * sweep * (1.15 + 1.2 * h) * lv
                              + mix (gold, k, 0.40) * fr * (0.35 + 0.65 * lv) * (1.0 + 0.8 * h)
                              + 0.55 * spec * lv + k * swirl * (0.05 + 0.30 * h);
                ownColour = mix (colour, 1.25 * colour, h);
                bestDepth = sphereDepth;
                owned = true;
            }
        }
    }
    if (owned)
        col = ownColour;
    col = col / (col + 0.8);
    col = pow (max (col, vec3 (0.0)), vec3 (0.80));
    gl_FragColor = vec4 (col, 1.0);
}
)";

// Matches parts of the name in lower case, since drivers add versions and other details around it.
bool isSoftwareRenderer (const char* name)
{
    // glGetString may return null. An unknown renderer counts as hardware, so the room still tries
    // the shader.
    if (name == nullptr)
        return false;
    juce::String r (name);
    r = r.toLowerCase();
    return r.contains ("llvmpipe") || r.contains ("softpipe") || r.contains ("swrast");
}

// Lifts only the software-renderer check in newOpenGLContextCreated. A display without GLX is
// still refused in attachContextIfUsable, whatever this returns.
bool glForced()
{
    const char* v = std::getenv ("QUORVEN_ROOM_GL");
    return v != nullptr && juce::String (v).trim().equalsIgnoreCase ("force");
}

/** Whether the display offers GLX. Without it the framework's context on this platform takes a
    null frame-buffer configuration and its render thread crashes on the first frame. */
bool displayHasGl()
{
    // Either pointer may be null, as on a machine with no X display, and both cases count as
    // having no OpenGL.
    auto* windowing = juce::XWindowSystem::getInstance();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    // The call writes the extension's error and event bases here. Only its return value decides.
    int errorBase = 0, eventBase = 0;
    return glXQueryExtension (display, &errorBase, &eventBase) != 0;
}

} // namespace

// Run before any context exists. "off" is tested first and leaves quietly, without a log line or
// the stood-down flag. Only a display that passes the GLX query gets a context, after which the
// renderer callbacks take over.
void MixerView::attachContextIfUsable()
{
    const char* setting = std::getenv ("QUORVEN_ROOM_GL");
    if (setting != nullptr && juce::String (setting).trim().equalsIgnoreCase ("off"))
        return;
    if (! displayHasGl())
    {
        // Set directly instead of through standDownToCpu, because nothing is attached yet and
        // there is nothing to detach. A later stand-down then returns at once.
        glStoodDown.store (true);
        logGl ("renderer: no OpenGL on this display, drawing on the CPU");
        return;
    }
    glContext.attachTo (*this);
}

// Returns the built-in source even while fragmentOverride is set.
const char* MixerView::sceneFragmentSource()
{
    return fragmentSource;
}

// A fixed time of zero or more freezes the animation at that second, which makes frames
// repeatable. A negative one means the running clock: created at 5000 ms and read at 7500 ms gives
// 2.5.
double MixerView::sceneSeconds() const
{
    // Loaded once, so the value tested is the value returned even if another thread changes it in
    // between.
    const double fixed = fixedSceneTime.load();
    if (fixed >= 0.0)
        return fixed;
    return (juce::Time::getMillisecondCounterHiRes() - createdMs) * 0.001;
}

// May be called from the render thread. It stops the shader at once through the flags and leaves
// the detach to the message thread, so drawing callbacks can still arrive in between.
void MixerView::standDownToCpu (const juce::String& why)
{
    // The exchange lets only the first caller through, so the log line and the detach are not
    // repeated.
    if (glStoodDown.exchange (true))
        return;
    glReady.store (false);
    logGl (why);
    // Detaching joins the render thread: done from the message thread only.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MixerView> (this)]
    {
        // The view may have been destroyed while the call was queued.
        if (safe != nullptr)
        {
            safe->glContext.detach();
            safe->repaint();
        }
    });
}

// Rebuilds all GL objects for the new context, since those of an earlier one mean nothing here.
// glReady is lowered first and raised last, so every early return leaves renderOpenGL clearing the
// frame and drawing no triangle.
void MixerView::newOpenGLContextCreated()
{
    glReady.store (false);
    shader.reset();

    const auto* renderer = reinterpret_cast<const char*> (glGetString (GL_RENDERER));
    if (isSoftwareRenderer (renderer) && ! glForced())
    {
        standDownToCpu ("renderer: software GL, drawing on the CPU");
        return;
    }
    // These entry points are looked up at run time and stay null where the driver lacks them.
    // Calling one would crash, so they are tested before first use.
    if (glGenVertexArrays == nullptr || glBindVertexArray == nullptr || glDeleteVertexArrays == nullptr
        || glGenBuffers == nullptr || glUniform2fv == nullptr || glUniform3fv == nullptr)
    {
        logGl ("renderer: vertex arrays missing, drawing on the CPU");
        return;
    }

    // Kept local until everything has succeeded. A failed build therefore leaves `shader` null.
    auto program = std::make_unique<juce::OpenGLShaderProgram> (glContext);
    const juce::String fragment = fragmentOverride.isNotEmpty() ? fragmentOverride : juce::String (fragmentSource);
    // The chain stops at the first failure, so getLastError describes that step. The sources are
    // written in old GLSL and translated for contexts that want the newer syntax.
    const bool built = program->addVertexShader (juce::OpenGLHelpers::translateVertexShaderToV3 (vertexSource))
                       && program->addFragmentShader (juce::OpenGLHelpers::translateFragmentShaderToV3 (fragment))
                       && program->link();
    if (! built)
    {
        logGl ("shader: " + program->getLastError());
        return;
    }

    glGenVertexArrays (1, &vao);
    glBindVertexArray (vao);
    glGenBuffers (1, &vbo);
    glBindBuffer (GL_ARRAY_BUFFER, vbo);
    // The corners (-1,-1), (3,-1) and (-1,3) enclose the whole clip square, whose far corner (1,1)
    // lies on the long edge. One triangle thus covers the view without a diagonal seam.
    const GLfloat triangle[] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };
    glBufferData (GL_ARRAY_BUFFER, sizeof (triangle), triangle, GL_STATIC_DRAW);
    glBindVertexArray (0);
    // A name still at zero was never generated. Whichever of the two does exist is deleted here.
    if (vao == 0 || vbo == 0)
    {
        logGl ("renderer: no vertex array or buffer, drawing on the CPU");
        if (vbo != 0)
            glDeleteBuffers (1, &vbo);
        if (vao != 0)
            glDeleteVertexArrays (1, &vao);
        // Zeroed so that openGLContextClosing does not delete them a second time.
        vbo = vao = 0;
        return;
    }
    // The program is in place before the flag goes up, so a frame that sees glReady also finds its
    // shader.
    shader = std::move (program);
    glReady.store (true);
}

// Copies the balls under the lock, then sets the uniforms and draws from the copy. The message
// thread is never held up by the graphics driver.
void MixerView::renderOpenGL()
{
    float W, H;
    GLfloat pos[2 * maxShaderBalls], rad[maxShaderBalls], col[3 * maxShaderBalls], hot[maxShaderBalls], glow[maxShaderBalls],
        refY[maxShaderBalls];
    int n = 0, m = 0;
    // Turns component units into physical pixels, the units of gl_FragCoord in the shader.
    const auto s = (float) glContext.getRenderingScale();
    {
        const juce::ScopedLock sl (ballLock);
        W = roomWidth;
        H = roomHeight;
        n = balls.size();
        // Balls past the array limit are left out of the shader's picture, which keeps the writes
        // below inside the stack arrays.
        m = std::min (n, maxShaderBalls);
        for (int i = 0; i < m; ++i)
        {
            const auto& b = balls.getReference (i);
            pos[2 * i] = b.x * s;
            // Components count y downwards and GL upwards. With H = 600, y = 150 and a scale of 2
            // the centre lands at 900.
            pos[2 * i + 1] = (H - b.y) * s;
            rad[i] = b.radius * s;
            col[3 * i] = b.red;
            col[3 * i + 1] = b.green;
            col[3 * i + 2] = b.blue;
            hot[i] = b.hot;
            glow[i] = b.glow;
            // Any negative floor becomes exactly -1, below the shader's -0.5 test. A floor at the
            // bottom edge maps to 0 and still counts as one.
            refY[i] = b.floorY < 0.0f ? -1.0f : (H - b.floorY) * s;
        }
    }
    if (W <= 0.0f || H <= 0.0f)
    {
        // Before the first rebuild: the component's own size.
        W = (float) getWidth();
        H = (float) getHeight();
    }
    const int vw = juce::roundToInt (W * s), vh = juce::roundToInt (H * s);
    glViewport (0, 0, vw, vh);
    glClearColor (0.004f, 0.004f, 0.005f, 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
    // Tested after the clear, so without a usable shader the frame is plain background, not
    // leftover pixels.
    if (! glReady.load() || shader == nullptr)
        return;

    shader->use();
    glBindVertexArray (vao);
    glBindBuffer (GL_ARRAY_BUFFER, vbo);
    const auto program = shader->getProgramID();
    const GLint attrib = glGetAttribLocation (program, "a");
    if (attrib >= 0)
    {
        // Reads tightly packed pairs of floats from the buffer bound just above, so that binding
        // has to come first.
        glEnableVertexAttribArray ((GLuint) attrib);
        glVertexAttribPointer ((GLuint) attrib, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    // A name the program lacks gives -1, which GL ignores on upload. An override shader may
    // therefore leave uniforms out.
    const auto loc = [program] (const char* name) { return glGetUniformLocation (program, name); };
    glUniform1f (loc ("u_time"), (GLfloat) sceneSeconds());
    glUniform2f (loc ("u_res"), (GLfloat) vw, (GLfloat) vh);
    glUniform1i (loc ("u_n"), m);
    // With no balls the arrays were never filled. u_n is 0 then and the shader's loop ends at
    // once.
    if (n > 0)
    {
        glUniform2fv (loc ("u_pos"), m, pos);
        glUniform1fv (loc ("u_rad"), m, rad);
        glUniform3fv (loc ("u_col"), m, col);
        glUniform1fv (loc ("u_hot"), m, hot);
        glUniform1fv (loc ("u_glow"), m, glow);
        glUniform1fv (loc ("u_refY"), m, refY);
    }
    glUniform1f (loc ("u_mode"), (GLfloat) renderMode.load());
    // Computed from the size copied with the balls, so floor and balls agree even during a resize.
    // The bottom edge is passed as the origin because y is flipped.
    const auto f = Floor::of (W, H);
    glUniform4f (loc ("u_room"), f.left * s, (H - f.bottom()) * s, f.width * s, f.height * s);
    glUniform1f (loc ("u_hz"), (H - f.horizon()) * s);
    glDrawArrays (GL_TRIANGLES, 0, 3);
    glBindVertexArray (0);
}

// The context is still current here, so its objects can be freed. Zeroed names and an empty
// `shader` leave a clean start for newOpenGLContextCreated if a context comes up again.
void MixerView::openGLContextClosing()
{
    if (vbo != 0)
        glDeleteBuffers (1, &vbo);
    if (vao != 0 && glDeleteVertexArrays != nullptr)
        glDeleteVertexArrays (1, &vao);
    vbo = vao = 0;
    shader.reset();
    glReady.store (false);
}

} // namespace tandel
