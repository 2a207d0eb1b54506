#include "support/XdoDriver.h"

#include "support/Subprocess.h"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace qvtest
{

namespace
{
    /** xdotool's own calls are quick; this only ends one that hangs. */
    constexpr int kCallBoundMs = 20000;

    /** `name` as an extended regular expression matching exactly it. */
    std::string exactPattern (const std::string& name)
    {
        std::string pattern = "^";
        for (const char c : name)
        {
            if (std::string ("\\^$.|?*+()[]{}").find (c) != std::string::npos)
                pattern += '\\';
            pattern += c;
        }
        return pattern + "$";
    }
}

XdoDriver::XdoDriver (std::string displayName) : display (std::move (displayName)), xdotool (programPath ("xdotool"))
{
}

bool XdoDriver::run (std::vector<std::string> words, std::string* out)
{
    if (xdotool.empty())
    {
        error = "xdotool is not installed (scripts/setup.sh installs it)";
        return false;
    }
    words.insert (words.begin(), xdotool);
    const auto result = runProgram (words, kCallBoundMs, { { "DISPLAY", display } });
    if (out != nullptr)
        *out = result.out;
    if (result.exitCode == 0)
        return true;
    std::ostringstream why;
    why << "xdotool";
    for (size_t i = 1; i < words.size(); ++i)
        why << ' ' << words[i];
    why << ": " << (result.timedOut ? "no answer (killed)" : "exit " + std::to_string (result.exitCode)) << ' ' << result.err;
    error = why.str();
    return false;
}

unsigned long XdoDriver::waitForWindow (const std::string& name, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
    for (;;)
    {
        // xdotool's name search is a regular expression and ignores case: each hit is checked
        // for the exact name.
        std::string found;
        if (! run ({ "search", "--onlyvisible", "--name", exactPattern (name) }, &found))
        {
            // No xdotool, or no display any more (its server ended): no window can come, so
            // the wait ends now with that reason instead of a bound's worth of retries. A
            // search that found nothing yet fails too, quietly.
            if (! available() || error.find ("Can't open display") != std::string::npos)
                return 0;
        }
        else
        {
            std::istringstream ids (found);
            unsigned long id = 0;
            while (ids >> id)
            {
                std::string title;
                if (run ({ "getwindowname", std::to_string (id) }, &title))
                {
                    while (! title.empty() && (title.back() == '\n' || title.back() == '\r'))
                        title.pop_back();
                    if (title == name)
                        return id;
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            error = "no shown window named \"" + name + "\" within " + std::to_string (boundMs) + " ms";
            return 0;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}

bool XdoDriver::move (unsigned long window, int x, int y)
{
    return run ({ "mousemove", "--window", std::to_string (window), std::to_string (x), std::to_string (y) });
}

bool XdoDriver::click (unsigned long window, int x, int y, int button)
{
    return move (window, x, y) && run ({ "click", std::to_string (button) });
}

bool XdoDriver::press (unsigned long window, int x, int y, int button)
{
    return move (window, x, y) && run ({ "mousedown", std::to_string (button) });
}

bool XdoDriver::release (int button)
{
    return run ({ "mouseup", std::to_string (button) });
}

bool XdoDriver::drag (unsigned long window, int fromX, int fromY, int toX, int toY, int steps, int button)
{
    if (! move (window, fromX, fromY) || ! run ({ "mousedown", std::to_string (button) }))
        return false;
    bool moved = true;
    for (int i = 1; i <= steps && moved; ++i)
        moved = move (window, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    // The button is let go even when a step failed: a held button would stay held for every
    // later test on this display.
    const bool released = run ({ "mouseup", std::to_string (button) });
    return moved && released;
}

bool XdoDriver::wheel (unsigned long window, int x, int y, int notches)
{
    if (! move (window, x, y))
        return false;
    if (notches == 0)
        return true;
    // X reports the wheel as buttons 4 (up) and 5 (down).
    return run ({ "click", "--repeat", std::to_string (notches > 0 ? notches : -notches), "--delay", "30", notches > 0 ? "4" : "5" });
}

bool XdoDriver::focus (unsigned long window)
{
    return run ({ "windowfocus", std::to_string (window) });
}

bool XdoDriver::key (const std::string& chord)
{
    return run ({ "key", "--clearmodifiers", "--", chord });
}

namespace
{
    /** The code points of UTF-8 `text` past ASCII (bytes that start no sequence are skipped). */
    std::set<unsigned long> pastAscii (const std::string& text)
    {
        std::set<unsigned long> found;
        for (size_t i = 0; i < text.size();)
        {
            const auto b = (unsigned char) text[i];
            const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            if (b < 0x80 || (b & 0xC0) == 0x80)
            {
                ++i;
                continue;
            }
            unsigned long cp = b & (0x3F >> extra);
            size_t k = 1;
            for (; k <= (size_t) extra && i + k < text.size() && ((unsigned char) text[i + k] & 0xC0) == 0x80; ++k)
                cp = (cp << 6) | ((unsigned char) text[i + k] & 0x3F);
            if (k == (size_t) extra + 1)
                found.insert (cp);
            i += k;
        }
        return found;
    }

    /** Gives each of `codePoints` that the server's keyboard map lacks a key of its own, on
        keycodes the map leaves empty, and keeps it there. xdotool otherwise lends a spare key
        to each such character in turn and takes it back at once: a program that reads its key
        event after the loan ended (a busy one) finds no character on the key, and the
        character is lost. With a key of its own the character is typed like a letter. */
    bool bindToOwnKeys (const std::string& display, const std::set<unsigned long>& codePoints, std::string& error)
    {
        if (codePoints.empty())
            return true;
        Display* d = XOpenDisplay (display.c_str());
        if (d == nullptr)
        {
            error = "cannot open display " + display;
            return false;
        }
        int lowest = 0, highest = 0;
        XDisplayKeycodes (d, &lowest, &highest);
        int perKey = 0;
        KeySym* map = XGetKeyboardMapping (d, (KeyCode) lowest, highest - lowest + 1, &perKey);
        std::set<KeySym> mapped;
        std::vector<int> empty;
        for (int code = lowest; code <= highest && map != nullptr; ++code)
        {
            bool any = false;
            for (int j = 0; j < perKey; ++j)
                if (const auto sym = map[(code - lowest) * perKey + j]; sym != NoSymbol)
                {
                    mapped.insert (sym);
                    any = true;
                }
            if (! any)
                empty.push_back (code);
        }
        bool ok = map != nullptr;
        if (map != nullptr)
            XFree (map);
        size_t next = 0;
        for (const auto cp : codePoints)
        {
            const KeySym sym = 0x01000000 + cp;   // the keysym of a Unicode character
            if (! ok || mapped.count (sym) != 0)
                continue;
            if (next >= empty.size())
            {
                error = "the keyboard map has no empty key left for U+" + std::to_string (cp);
                ok = false;
                break;
            }
            std::vector<KeySym> row ((size_t) perKey, sym);
            XChangeKeyboardMapping (d, empty[next++], perKey, row.data(), 1);
        }
        XSync (d, False);
        XCloseDisplay (d);
        return ok;
    }
} // namespace

bool XdoDriver::type (const std::string& text)
{
    if (! bindToOwnKeys (display, pastAscii (text), error))
        return false;
    return run ({ "type", "--delay", "20", "--", text });
}

} // namespace qvtest
