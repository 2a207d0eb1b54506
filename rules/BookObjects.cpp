#include "rules/BookObjects.h"

namespace tandel::rb
{

const Rulebook::Json& emptyObject()
{
    static const Rulebook::Json empty = Rulebook::Json::object();
    return empty;
}

const Rulebook::Json& objectAt (const Rulebook::Json& parent, const char* key)
{
    const auto* m = detail::member (parent, key);
    return m != nullptr && m->is_object() ? *m : emptyObject();
}

const Rulebook::Json& sectionObject (const Rulebook& book, const char* name)
{
    const auto& s = book.sectionRef (name);
    return s.is_object() ? s : emptyObject();
}

} // namespace tandel::rb
