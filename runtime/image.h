// Functions that run before main and after main has returned, as parts of
// the program image: nothing to register at run time, no atexit call.
//
//   BEFORE_MAIN void f() { ... }   AFTER_MAIN void g() { ... }
//   RUN_BEFORE_MAIN(f)             RUN_AFTER_MAIN(g)
//
// The first pair goes in front of the definition, the second after it, at
// namespace level. gcc and clang (clang-cl too) mark the function itself;
// MSVC, which has no such attribute, gets a pointer to it in the C
// runtime's table of initializers (.CRT$XCU), and the function to run
// after main is registered from there with atexit, which MSVC's runtime
// calls before it flushes its streams. Only the first way is built here.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define BEFORE_MAIN __attribute__((constructor))
#define AFTER_MAIN __attribute__((destructor))
#define RUN_BEFORE_MAIN(f)
#define RUN_AFTER_MAIN(f)
#elif defined(_MSC_VER)
#include <cstdlib>
#define BEFORE_MAIN
#define AFTER_MAIN
#pragma section(".CRT$XCU", read)
#define RUN_BEFORE_MAIN(f) __declspec(allocate(".CRT$XCU")) void (*f##_before_main)() = f;
#define RUN_AFTER_MAIN(f)                                                                          \
    void f##_at_exit()                                                                             \
    {                                                                                              \
        std::atexit(f);                                                                            \
    }                                                                                              \
    RUN_BEFORE_MAIN(f##_at_exit)
#else
#error "say how this compiler runs a function before main and after it"
#endif
