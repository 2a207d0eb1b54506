#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

/** The smallest of the last `span` values pushed, in constant work per value (amortised): a
    monotonic queue over rings of a power of two over span entries (masks, not divisions: the
    level detectors push every sample). prepare allocates; the rest is real-time safe. */
template <typename Value>
class RunningMinimum
{
public:
    /** [audio stopped] Sizes for `span` values (at least 1) and restarts at `fill`. */
    void prepare (int span, Value fill)
    {
        length = std::max (span, 1);
        std::size_t size = 2;
        while (size < (std::size_t) length + 1)
            size *= 2;
        mask = (std::int64_t) size - 1;
        values.assign (size, fill);
        queue.assign (size, 0);
        restart (fill);
    }

    /** [audio] Forgets everything: the minimum is `fill` until a smaller value comes. */
    void restart (Value fill) noexcept
    {
        std::fill (values.begin(), values.end(), fill);
        std::fill (queue.begin(), queue.end(), 0);
        head = tail = number = 0;
        values[0] = fill;
        queue[0] = 0;
        tail = 1;
        number = 1;
    }

    /** [audio] One value in; the smallest of the last `span` (this one included) out. */
    Value push (Value v) noexcept
    {
        while (head < tail && number - queue[(size_t) (head & mask)] >= length)
            ++head;
        while (head < tail && values[(size_t) (queue[(size_t) ((tail - 1) & mask)] & mask)] >= v)
            --tail;
        values[(size_t) (number & mask)] = v;
        queue[(size_t) (tail & mask)] = number;
        ++tail;
        ++number;
        return values[(size_t) (queue[(size_t) (head & mask)] & mask)];
    }

    /** [audio] `count` copies of v in: the same state (all any later push can read) and the
        same minimum out as `count` pushes of v, in work that does not grow with count.
        Returns the minimum after the last (the current one when count is 0 or less). */
    Value pushRepeated (Value v, std::int64_t count) noexcept
    {
        if (count <= 0)
            return values[(size_t) (queue[(size_t) (head & mask)] & mask)];
        push (v);
        if (count > 1)
        {
            // The entry just made holds v; each later push of v would replace it with its own
            // number, leave the older (smaller) entries as they are and let the too old go.
            --tail;
            number += count - 1;
            const std::int64_t newest = number - 1;
            while (head < tail && newest - queue[(size_t) (head & mask)] >= length)
                ++head;
            values[(size_t) (newest & mask)] = v;
            queue[(size_t) (tail & mask)] = newest;
            ++tail;
        }
        return values[(size_t) (queue[(size_t) (head & mask)] & mask)];
    }

private:
    std::vector<Value> values;               ///< per value number, masked
    std::vector<std::int64_t> queue;         ///< value numbers, oldest first (ring, masked)
    std::int64_t head = 0, tail = 0, number = 0, mask = 1;
    int length = 1;
};
