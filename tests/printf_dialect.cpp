// A helper for the Windows tests: printf with conversions whose dialect
// differs between MinGW's runtimes, linked as the programs are (with
// runtime/finish.cpp), so that the test sees the standard output.
#include <cstddef>
#include <cstdio>

int main()
{
    std::printf("%Lf %zu %lld %.3e\n", 1.5L, static_cast<std::size_t>(7), 1LL << 40, 12345.678);
}
