#include "dialogue/dialogue.h"

#include <cmath>
#include <string>
#include <string_view>

#include "numeric/numeric.h"

namespace echolab {
namespace {

// What one checked read gives back to the value's loop.
enum class Check { accepted, refused, gave_up, input_ended };

// The prompt with j in place of its "%d", as printf would write it. Not
// printf itself: a pasted stack is thousands of prompts, and the browser's C
// library takes microseconds for each.
std::string with_number(std::string_view text, int j) {
    const std::size_t at = text.find("%d");
    if (at == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, at));
    out += std::to_string(j);
    out += text.substr(at + 2);
    return out;
}

// The mistake check after every read of a value, before its range test:
// at 4 mistakes every read is warned; past 4 the student is given up on and
// the value just read is not tested.
bool give_up_after_check(Console& console, std::int16_t err, const char* warning) {
    if (err == 4) print(console, warning);
    return err > 4;
}

// Reads one value with its prompt, runs the mistake check and the value's
// range test. The test prints its refusal and says whether to accept.
template <class Test>
Check read_checked(Console& console, const std::string& prompt, const char* warning,
                   std::int16_t& err, float& value, Test test) {
    const std::optional<float> typed = ask_float(console, prompt);
    if (!typed) return Check::input_ended;
    value = *typed;
    if (give_up_after_check(console, err, warning)) return Check::gave_up;
    return test(value) ? Check::accepted : Check::refused;
}

// Asks again until the value is accepted.
template <class Test>
Check ask_until_accepted(Console& console, const std::string& prompt, const char* warning,
                         std::int16_t& err, float& value, Test test) {
    for (;;) {
        const Check c = read_checked(console, prompt, warning, err, value, test);
        if (c != Check::refused) return c;
    }
}

DialogueEnd end_of(Check c) {
    return c == Check::gave_up ? DialogueEnd::gave_up : DialogueEnd::input_ended;
}

// 480 / D and 256 / 3D must be finite and non-zero for the charts' scales.
bool usable_as_last(float RCY) { return RCY != 0 && std::isfinite(store(ext(480.0f) / RCY)); }

}  // namespace

DialogueEnd run_dialogue(Console& console, BarrierTable& b, std::int16_t& err) {
    // The simulation needs one barrier; the tables keep one entry for the
    // medium behind the last.
    for (;;) {
        const std::optional<std::int16_t> count = ask_int(console, "Введите кол-во пpегpад :\n");
        if (!count) return DialogueEnd::input_ended;
        b.Slog = *count;
        if (b.Slog >= 1 && b.Slog <= capacity - 1) break;
        print(console, "Число преград должно быть от 1 до 849!\n");
    }

    for (int i = 0; i < b.Slog; ++i) {
        const int j = i + 1;
        const bool last = j == b.Slog;
        const auto at = static_cast<std::size_t>(i);
        clear_text(console);

        // Distance: typed in mm, stored in cm. Negative values are accepted.
        Check c = ask_until_accepted(
            console, with_number("Введите pасстояние до %d-й пpегpады ( мм, не более 300 ):\n", j),
            "Последний pаз пpедупpеждаю! ", err, b.RCY[at], [&](float& RCY) {
                if (!(RCY <= 300) || !std::isfinite(RCY)) {
                    print(console, "Мы так не договаpивались! Я пpосил не более 300!\n");
                    return false;
                }
                RCY = store(ext(RCY) / 10);
                if (last && !usable_as_last(RCY)) {
                    print(console, "Последняя преграда не может стоять у датчика!\n");
                    return false;
                }
                return true;
            });
        if (c != Check::accepted) return end_of(c);

        // Reflection coefficient: the only refusals that count as mistakes.
        c = ask_until_accepted(
            console,
            with_number("Введите коэффициент отpажения от %d-й пpегpады ( не более 1 ):\n", j),
            "Последний pаз пpедупpеждаю!\n ", err, b.koef[at], [&](float& koef) {
                if (koef < 0) {
                    print(console, "Коэфф. отp. < 0 быть не можетю! Знать надо!\n ");
                    ++err;
                    return false;
                }
                if (koef > 1) {
                    print(console, "Мы так не договаpивались! Я пpосил не более 1!\n");
                    ++err;
                    return false;
                }
                return true;
            });
        if (c != Check::accepted) return end_of(c);

        // Sound speed: typed in m/s, stored divided by 1000.
        c = ask_until_accepted(
            console,
            with_number("Введите скоpость звука в сpеде пеpед %d-й пpегpадой ( м/с ):\n   ", j) +
                "Не более 1 900 м/с, и не менее  1 200 м/с !\n",
            "Последний pаз пpедупpеждаю!\n ", err, b.v[at], [&](float& v) {
                if (v > 1900 || v < 1200) {
                    print(console, "Мы так не договаpивались! Я пpосил 1200 < v < 1 900!\n");
                    return false;
                }
                v = store(ext(v) / 1000);
                return true;
            });
        if (c != Check::accepted) return end_of(c);

        // Attenuation coefficient of the medium in front of the barrier.
        c = ask_until_accepted(
            console,
            with_number("Введите коэфф. затуxания в сpеде пеpед %d-й пpегpадой (раз / см)  :\n", j),
            "Последний pаз пpедупpеждаю!\n ", err, b.q[at], [&](float& q) {
                if (q > 1 || q < 0) {
                    print(console,
                          " Коеф. затухания не может быть больше 1, pовно, как и меньше нуля!\n");
                    return false;
                }
                return true;
            });
        if (c != Check::accepted) return end_of(c);
    }
    return DialogueEnd::filled;
}

}  // namespace echolab
