#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

/** The smallest of the last `span` values pushed, in constant work per value (amortised): a
    monotonic queue over a ring of span + 1 entries. prepare allocates; the rest is real-time
    safe. */
template <typename Value>
class RunningMinimum
{
public:
    /** [audio stopped] Sizes for `span` values (at least 1) and restarts at `fill`. */
    void prepare (int span, Value fill)
    {
        length = std::max (span, 1);
        values.assign ((size_t) (length + 1), fill);
        queue.assign ((size_t) (length + 1), 0);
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
        const std::int64_t cap = length + 1;
        while (head < tail && number - queue[(size_t) (head % cap)] >= length)
            ++head;
        while (head < tail && values[(size_t) (queue[(size_t) ((tail - 1) % cap)] % cap)] >= v)
            --tail;
        values[(size_t) (number % cap)] = v;
        queue[(size_t) (tail % cap)] = number;
        ++tail;
        ++number;
        return values[(size_t) (queue[(size_t) (head % cap)] % cap)];
    }

private:
    std::vector<Value> values;               ///< per queued value's number, modulo span + 1
    std::vector<std::int64_t> queue;         ///< value numbers, oldest first (ring)
    std::int64_t head = 0, tail = 0, number = 0;
    int length = 1;
};
