// The layout checks of the exported records, for every language level an application may build with: the
// compiler's static_assert where the language has it (C++11 on), else a declaration that does not compile
// when the condition is false, so that C++98 and C++03 builds check the layouts too.
#pragma once

#if __cplusplus >= 201103L
#define KESTO_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#else
#define KESTO_LAYOUT_CHECK_JOIN(prefix, line) prefix##line
#define KESTO_LAYOUT_CHECK_NAME(line) KESTO_LAYOUT_CHECK_JOIN(KestoLayoutCheck, line)
#define KESTO_LAYOUT_CHECK(condition, message) \
    typedef char KESTO_LAYOUT_CHECK_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
