#pragma once

#include <string>
#include <vector>

namespace qvtest
{

/** Drives a real program's window on one X display through xdotool, as a user would: the pointer
    is warped onto the window and buttons, wheel and keys are pressed through the server's test
    extension (XTEST), so the events reach whatever window lies under the pointer or holds the
    input focus, from the server, never through a component's own method.

    Every call runs xdotool with an argument vector (no shell), bounded in time only as a guard
    against a hang. Coordinates are the window's own (its top left is 0, 0). A call that failed
    returns false (0 for waitForWindow) and leaves its reason in lastError(). Not thread-safe. */
class XdoDriver
{
public:
    /** Drives the display `display` (":n", e.g. XvfbServer::display()). */
    explicit XdoDriver (std::string display);

    /** False when xdotool is not installed (scripts/setup.sh installs it). */
    bool available() const noexcept { return ! xdotool.empty(); }

    /** Waits until a shown window named exactly `name` exists; its id, or 0 after `boundMs`
        (at once when xdotool is missing or the display cannot be opened, lastError() saying so). */
    unsigned long waitForWindow (const std::string& name, int boundMs = 60000);

    /** The pointer to (x, y) of `window`. */
    bool move (unsigned long window, int x, int y);

    /** A press and release of `button` (1 left, 2 middle, 3 right) at (x, y) of `window`. */
    bool click (unsigned long window, int x, int y, int button = 1);

    /** Presses `button` at `from`, moves in `steps` equal steps to `to` with it held, lets go. */
    bool drag (unsigned long window, int fromX, int fromY, int toX, int toY, int steps = 8, int button = 1);

    /** Presses `button` at (x, y) of `window` and keeps it held (a drag the test ends itself). */
    bool press (unsigned long window, int x, int y, int button = 1);

    /** Lets go of `button` wherever the pointer is. */
    bool release (int button = 1);

    /** `notches` wheel notches at (x, y) of `window`: positive up (away from the user), negative down. */
    bool wheel (unsigned long window, int x, int y, int notches);

    /** Asks the server to give `window` the keyboard focus. */
    bool focus (unsigned long window);

    /** Presses and releases a key chord to the focused window, in xdotool's key names joined by
        '+': "ctrl+a", "shift+Tab", "Return", "ctrl+shift+z". */
    bool key (const std::string& chord);

    /** Types `text` key by key to the focused window. Characters the server's keyboard map
        lacks are first given keys of their own, which they keep (so a busy program never
        reads a key whose character was already taken back). */
    bool type (const std::string& text);

    /** Why the last call failed. */
    const std::string& lastError() const noexcept { return error; }

private:
    bool run (std::vector<std::string> words, std::string* out = nullptr);

    std::string display;
    std::string xdotool;
    std::string error;
};

} // namespace qvtest
