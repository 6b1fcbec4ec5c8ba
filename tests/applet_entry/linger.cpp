// A process that the install-time tests wait for: it ends after the given number of milliseconds.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::Sleep(argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 1000);
    return 0;
}
