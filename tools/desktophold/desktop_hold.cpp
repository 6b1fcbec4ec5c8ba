// Holds Wine's desktop for a test run: scripts/wine-env.sh starts it with its output going nowhere, and it
// stays until its standard input ends.
//   desktop_hold    prints "ready" once the desktop is up, then waits for the end of its standard input
//
// Wine starts the desktop process (explorer.exe /desktop) from whichever program first needs a window, and
// that process keeps the Unix stderr of the program that started it; it ends only a second after the last
// program on the desktop has gone. Started by a test whose output ctest reads through a pipe, it keeps the
// pipe open for as long as other tests use the desktop, and ctest waits for the pipe to the test's time-out.
// Started here first, the desktop process holds nothing of a test's, and this program on the desktop keeps
// it from ending between tests.
#include <windows.h>

#include <cstdio>

int main()
{
    if (!::GetDesktopWindow()) {
        std::fprintf(stderr, "desktop_hold: no desktop window\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD read = 0;
    while (::ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    }
    return 0;
}
