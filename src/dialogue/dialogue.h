// The barrier dialogue: the number of barriers and, barrier by barrier,
// distance, reflection coefficient, sound speed and attenuation, each checked
// and asked for again until accepted.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "simulation/simulation.h"

namespace echolab {

enum class DialogueEnd {
    filled,       // the barrier table holds Slog checked barriers
    gave_up,      // the mistake counter passed 4; show the give-up screen
    input_ended,  // end of input; the program ends with status 1
};

// Fills the barrier table in the simulation's units (cm, m/s / 1000).
// err is the cycle's mistake counter: refused reflection coefficients.
DialogueEnd run_dialogue(Console& console, BarrierTable& barriers, std::int16_t& err);

}  // namespace echolab
