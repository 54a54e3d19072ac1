// What the writer makes of its surroundings, as rules alone: the values
// come from the system (surroundings.cpp), and nothing here asks it.

#include "environment.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// Whether the n bytes at s are name, without regard to the case of ASCII
// letters.
bool named(const char* s, std::size_t n, const char* name)
{
    if (std::strlen(name) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != name[i])
            return false;
    }
    return true;
}

} // namespace

int size_from(int said, const char* env, int otherwise)
{
    if (said > 0)
        return said;
    if (env == nullptr || *env == '\0')
        return otherwise;
    char* end;
    long v = std::strtol(env, &end, 10);
    return *end == '\0' && v > 0 && v <= 9999 ? static_cast<int>(v) : otherwise;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides,
// by its codeset (what follows the dot, up to any @modifier; a name without
// a dot is taken whole).
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* const said[] = {lc_all, lc_ctype, lang};
    const char* value = nullptr;
    for (const char* v : said) {
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    if (value == nullptr)
        return false;
    const char* dot = std::strchr(value, '.');
    const char* codeset = dot != nullptr ? dot + 1 : value;
    std::size_t len = std::strcspn(codeset, "@");
    return named(codeset, len, "utf-8") || named(codeset, len, "utf8");
}

bool capable(const char* term)
{
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool alone(const kin& k)
{
    if (k.shared)
        return false;
    if (k.leader)
        return true;
    if (k.parent_group < 0 || k.parent_group == k.group || k.parent_session != k.session)
        return false;
    if (k.parent > 1)
        return true;
    return k.parent == 1 && k.parent_session == 1 && k.group == k.self;
}

} // namespace console
