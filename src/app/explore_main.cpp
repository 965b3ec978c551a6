// The explorer's run in a web worker: one call plays a stack and keeps the
// result, and the worker's script (explore_worker.js) reads its parts out of
// memory: the JSON of everything the page shows, the three pictures as
// colour indices, the first step of every dot and the tracks under every
// pixel. The progress of a long run goes to the page through
// echolab_explore_progress, a function of the worker's script.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/explore.h"
#include "app/lab_task.h"

extern "C" void echolab_explore_progress(int step);

namespace {

struct Result {
    std::unique_ptr<echolab::Exploration> x;
    std::string json;
    std::string readings;
};

}  // namespace

// Plays `answers` under the rules `rules` (0 classic, 1 physical); `pinned` holds
// `pinned_count` pairs of time and amplitude of a pinned run's echoes, or is
// null. The result lives until echolab_explore_free.
extern "C" Result* echolab_explore(const char* answers, int size, int rules, const float* pinned,
                                   int pinned_count) {
    auto result = std::make_unique<Result>();
    result->x = echolab::explore(std::string_view(answers, static_cast<std::size_t>(size)),
                                 rules == 1 ? echolab::Rules::physical : echolab::Rules::classic,
                                 [](int step) { echolab_explore_progress(step); });
    std::unique_ptr<echolab::EchoList> ghost;
    if (pinned) {
        ghost = std::make_unique<echolab::EchoList>();
        for (int n = 0; n < pinned_count && n < echolab::capacity; ++n) {
            ghost->TIME[static_cast<std::size_t>(n)] = pinned[2 * n];
            ghost->INT[static_cast<std::size_t>(n)] = pinned[2 * n + 1];
            ghost->N = static_cast<std::int16_t>(n + 1);
        }
    }
    result->json = echolab::exploration_json(*result->x, ghost.get());
    return result.release();
}

extern "C" void echolab_explore_free(Result* r) {
    delete r;
}

extern "C" const char* echolab_explore_json(const Result* r) {
    return r->json.data();
}
extern "C" int echolab_explore_json_size(const Result* r) {
    return static_cast<int>(r->json.size());
}

// 0 the path-time chart, 1 the echo chart, 2 the path-time chart's frame:
// 640 x 480 colour indices.
extern "C" const std::uint8_t* echolab_explore_picture(const Result* r, int which) {
    const echolab::Exploration& x = *r->x;
    return (which == 0 ? x.paths_chart : which == 1 ? x.echo_chart : x.paths_frame).pixels.data();
}

extern "C" const std::int32_t* echolab_explore_first_steps(const Result* r) {
    return r->x->first_step.data();
}

// -1 where no track that leads to an echo passes; else its index in the
// JSON's "legs". Null when the run drew no chart.
extern "C" const std::int32_t* echolab_explore_track_at(const Result* r) {
    return r->x->track_at.empty() ? nullptr : r->x->track_at.data();
}

// The answers of a lab task, as echolab-render --task SEED [--level L] makes
// it (level 0: without --level), NUL-terminated in memory the caller frees.
extern "C" char* echolab_task_answers(unsigned seed, int level) {
    const auto ranges = echolab::level_ranges(level);
    const std::string answers = ranges ? echolab::lab_answers(echolab::lab_stack(seed, *ranges))
                                       : echolab::lab_answers(echolab::lab_stack(seed));
    char* copy = static_cast<char*>(std::malloc(answers.size() + 1));
    if (copy) std::memcpy(copy, answers.c_str(), answers.size() + 1);
    return copy;
}

// The readings of chart `which` (0 the path-time chart, 1 the echo chart) as
// JSON, until the next call; and the scales that decide them (`scale` 0
// decada, 1 esec), so that the worker asks only for scales it has not seen.
extern "C" const char* echolab_explore_readings(Result* r, int which) {
    r->readings = echolab::readings_json(which == 0 ? r->x->paths_layout : r->x->echo_layout);
    return r->readings.c_str();
}
extern "C" float echolab_explore_scale(const Result* r, int which, int scale) {
    const echolab::ChartLayout& l = which == 0 ? r->x->paths_layout : r->x->echo_layout;
    return scale == 0 ? l.decada : l.esec;
}

// 1 when the answers made both charts.
extern "C" int echolab_explore_charted(const Result* r) { return r->x->outcome == "ok" ? 1 : 0; }
