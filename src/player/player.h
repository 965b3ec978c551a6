// The headless player: the whole program on typed answers, with no screen
// and no terminal, as the renderer, lab tasks, class sets and a server play
// it. The console is a string console; the graphics screen opens at once,
// never paces and hands each chart to the caller at its key wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answer_key/answer_key.h"
#include "platform/console.h"
#include "platform/surface.h"
#include "presentation/charts.h"
#include "simulation/simulation.h"

namespace echolab {

// One cycle as a play saw it, right after its run.
struct PlayedCycle {
    int number = 1;  // 1, 2, ... in the play
    std::int16_t B = 1;
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    std::vector<std::string> paths;  // each echo's path, when PlayWatch::paths is set
};

// What a play reports as it goes. Every member may be left empty.
struct PlayWatch {
    // Keep each echo's path (the answer key): splits and echoes go to a
    // PathTracker and reach PlayedCycle::paths.
    bool paths = false;
    // More of the run's events (a progress line's swept rays); its
    // splits and echoes come after the path tracker's.
    RunObserver run;
    // After each run, before its charts are finished.
    std::function<void(const PlayedCycle&)> ran;
    // At each chart's key wait: the cycle, the chart and the screen.
    std::function<void(const PlayedCycle&, const ChartLayout&, const Surface&)> chart;
    // The screen opened for cycle n, before its run, and closed after its
    // charts.
    std::function<void(int n)> opened;
    std::function<void(int n)> closed;
    // Before the play begins: the console's calls, to wrap (a reader that
    // watches the questions, or ends the answers early), and the text it
    // has written, which grows as the play goes.
    std::function<void(ConsoleIo& io, const std::string& transcript)> console;
};

// What the play left: the program's exit status and the console's text
// (clears as '\f', every line taken echoed as typed).
struct Played {
    int status = 0;
    std::string transcript;
};

// Plays `answers` (a byte-order mark first is dropped, as an editor may put
// one there) under the rules.
Played play(std::string answers, const PlayWatch& watch, Rules rules = Rules::classic);

// Two observers as one: each call goes to `pair.first`, then to
// `pair.second`, each where it has that member. A dot goes to both only
// without a clip area; the pair must outlive the run. Where one of them
// watches nothing, the other is the result as it is, with no call between.
struct ObserverPair {
    RunObserver first;
    RunObserver second;
};
RunObserver both(const ObserverPair& pair);

// The answer key's part of a cycle: its tables, paths and capacity notices;
// no charts yet.
CycleKey cycle_key(const PlayedCycle& cycle, Rules rules = Rules::classic);

}  // namespace echolab
