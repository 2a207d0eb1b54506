#pragma once

#include <string>

namespace qvtest
{

/** A stand-in for the desktop's link opener: an `xdg-open` script in `folder`/bin, put first
    on PATH while the object lives (PATH is restored on destruction), that records the
    arguments it is given, each on a line of its own followed by "--end". Not thread-safe (it
    changes the process's environment). */
class OpenerStandIn
{
public:
    explicit OpenerStandIn (const std::string& folder);
    ~OpenerStandIn();
    OpenerStandIn (const OpenerStandIn&) = delete;
    OpenerStandIn& operator= (const OpenerStandIn&) = delete;

    /** What the opener was given by its latest run, once it has run (5 s at most; "" when it
        did not), and forgets it so that the next call waits for the next run. */
    std::string opened();

    /** Whether the opener has run since the last opened() (looks once, does not wait). */
    bool ran() const;

    /** The folder the stand-in lives in (first on PATH). */
    const std::string& binFolder() const noexcept { return bin; }

private:
    std::string bin, record, previousPath;
};

} // namespace qvtest
