#pragma once

#include <string>

namespace tandel
{

/** Links from outside (the update manifest's "download") that the program shows and may open
    in the user's browser.

    isSafe is a strict parser: an https link of at most 2048 characters made only of URL
    characters (RFC 3986: letters, digits, "-._~", the delimiters ":/?#[]@!$&'()*+,;=" and
    "%" with two hexadecimal digits), with a host (a name of letters, digits, "-" and ".", or
    a bracketed IPv6 address), an optional port of digits, and no user part (a link of the
    form https://maker.example@elsewhere.example/ shows one host and opens another). Spaces,
    line breaks, quotes, backticks, braces, backslashes and anything outside ASCII are refused.

    open never goes through a shell: xdg-open is started directly with the link as its only
    argument (the framework's own launcher runs `/bin/sh -c 'xdg-open "<url>"'`, where a link
    holding $(…) ran a command). URL characters include "$", "(" and ")", so it is the missing
    shell, not the parser, that keeps such a link inert. Any thread. */
class WebLink
{
public:
    static constexpr std::size_t maxLength = 2048;

    /** True for a link that may be kept, shown and opened (see the class note). Pure. */
    static bool isSafe (const std::string& url);

    /** Opens a safe link in the user's browser: starts the opener (`xdg-open`, found on PATH)
        with the link as its one argument and returns without waiting for it; the opener is
        left to the system (it is not this process's child). False with `error` set, and
        nothing started, for a link that is not safe or when no opener can be started. */
    static bool open (const std::string& url, std::string& error);

    /** True for a "mailto:" address that may be opened: one mailbox (letters, digits and
        ".-_+" before the "@", a host name after it) and an optional query of URL characters
        with whole escapes, at most maxLength characters. Pure. */
    static bool isSafeMail (const std::string& address);

    /** Opens a new message to a safe "mailto:" address in the user's mail program, through the
        same opener as open (no shell). False with `error` set, and nothing started, otherwise. */
    static bool openMail (const std::string& address, std::string& error);

private:
    /** Starts the opener with `url` as its one argument (the caller checked it). */
    static bool launch (const std::string& url, std::string& error);
};

} // namespace tandel
