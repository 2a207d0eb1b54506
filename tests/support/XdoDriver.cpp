#include "support/XdoDriver.h"

#include "support/Subprocess.h"

#include <chrono>
#include <sstream>
#include <thread>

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

bool XdoDriver::type (const std::string& text)
{
    return run ({ "type", "--delay", "20", "--", text });
}

} // namespace qvtest
