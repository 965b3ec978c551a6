// A program that waits, for the check that a stale name in the list of
// functions left out of Asyncify fails the link (tests/web/CMakeLists.txt).
#include <emscripten.h>

extern "C" int present_function(int x) { return x * 2; }

int main() {
    emscripten_sleep(1);
    return present_function(3);
}
