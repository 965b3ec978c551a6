// The console on the terminal (placeholder until the terminal backend lands).
#include <cstdio>
#include <iostream>

#include "platform/platform.h"

namespace echolab {

Console terminal_console() {
    ConsoleIo io;
    io.write = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    io.clear = [] { std::fputs("\f", stdout); };
    io.read_line = []() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line + '\n';
    };
    io.wait_key = [] {};
    Console console;
    console.io = std::move(io);
    return console;
}

void restore_terminal() {}

}  // namespace echolab
