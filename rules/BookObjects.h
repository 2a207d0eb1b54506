#pragma once

#include "rules/Rulebook.h"

/** Objects of a book as the rules read them: a member or section that is not an object reads
    as one shared empty object, so a rule looks its keys up without asking first. References stay
    valid while the book (or the shared empty object, for the life of the process) does. Any
    thread. */
namespace tandel::rb
{

/** The shared empty object. */
const Rulebook::Json& emptyObject();

/** `parent`'s member `key` when it is an object (the lookup seen by the read observer), else
    the shared empty object. */
const Rulebook::Json& objectAt (const Rulebook::Json& parent, const char* key);

/** The book's section `name` when it is an object, else the shared empty object. */
const Rulebook::Json& sectionObject (const Rulebook& book, const char* name);

} // namespace tandel::rb
