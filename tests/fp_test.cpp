// The choice of the square root, emulation_chosen() (runtime/fp.h), over
// the table of values of 87 that the tests of every platform share
// (tests/tally/87.txt, made into E87_CASES by the build): each entry set in
// the environment, or 87 unset, and the choice it must make.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fp.h"

namespace {

struct Case {
    bool set;          // 87 is in the environment
    const char* value; // what follows its first =
    bool emulation;    // the choice
};

const Case cases[] = {
#include "e87_cases.inc"
};

void put(const Case& c)
{
#if defined(_WIN32)
    // The C runtime's _putenv_s removes a variable set to "": the empty
    // value is tried by the programs' own runs under Wine instead.
    _putenv_s("87", c.set ? c.value : "");
#else
    if (c.set)
        setenv("87", c.value, 1);
    else
        unsetenv("87");
#endif
}

TEST(EmulationChosen, EachValueOf87ChoosesAsTheTableSays)
{
    int tried = 0;
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.set && *c.value == '\0')
            continue;
#endif
        SCOPED_TRACE(c.set ? "87=" + std::string(c.value) : std::string("87 unset"));
        put(c);
        EXPECT_EQ(emulation_chosen(), c.emulation);
        ++tried;
    }
    EXPECT_GE(tried, 10);
    put(Case{false, "", false});
}

} // namespace
