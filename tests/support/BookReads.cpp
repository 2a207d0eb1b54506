#include "support/BookReads.h"

#include <cassert>

namespace qvtest::books
{

namespace
{
    BookReads* active = nullptr;
}

std::vector<std::string> Read::segs() const
{
    auto s = container;
    s.push_back (key);
    return s;
}

BookReads::BookReads (const tandel::Rulebook& book)
{
    std::vector<std::string> path;
    index (book.doc, path);
    assert (active == nullptr);
    active = this;
    tandel::rb::seen::setObserver (&BookReads::observe);
}

BookReads::~BookReads()
{
    tandel::rb::seen::setObserver (nullptr);
    active = nullptr;
}

void BookReads::index (const tandel::Rulebook::Json& node, std::vector<std::string>& path)
{
    if (! node.is_object() && ! node.is_array())
        return;
    paths[&node] = path;
    size_t i = 0;
    for (auto it = node.begin(); it != node.end(); ++it, ++i)
    {
        path.push_back (node.is_object() ? it.key() : std::to_string (i));
        index (it.value(), path);
        path.pop_back();
    }
}

void BookReads::observe (const void* container, const std::string& key, tandel::rb::seen::Lookup how, const void* def)
{
    if (active == nullptr)
        return;
    const auto found = active->paths.find (container);
    if (found == active->paths.end())
        return;
    Read r;
    r.container = found->second;
    r.key = key;
    r.how = how;
    using L = tandel::rb::seen::Lookup;
    if (how == L::number && def != nullptr)
        r.numberDefault = *static_cast<const double*> (def);
    else if (how == L::boolean && def != nullptr)
        r.booleanDefault = *static_cast<const bool*> (def);
    else if (how == L::text && def != nullptr)
        r.textDefault = *static_cast<const std::string*> (def);
    active->recorded.push_back (std::move (r));
}

} // namespace qvtest::books
