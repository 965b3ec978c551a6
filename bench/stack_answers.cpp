// Prints what a student types for one of the example stacks, so that tools
// outside C++ (the browser benchmark) play exactly the stacks the
// benchmarks and tests use. Usage: stack_answers NAME
#include <iostream>
#include <string>
#include <vector>

#include "support/stacks.h"

int main(int argc, char** argv) {
    using namespace echolab::examples;
    std::vector<Stack> stacks = {one_barrier(),   table_full(),      table_full_alive(), five_alive(),
                                 random_40(),     random_849(),      cluster_99(),       cluster_99_1600(),
                                 cluster_848(),   spread_30(),       shuffled_40(),      fading_848(),
                                 caught_20(),     caught_mixed_20(), forty_barriers(),   caught_head(848),
                                 caught_two(848), caught_distinct(848)};
    for (Stack& s : caught_family()) stacks.push_back(std::move(s));
    for (const Stack& s : stacks) {
        if (argc == 2 && s.name == argv[1]) {
            std::cout << answers(s);
            return 0;
        }
    }
    std::cerr << "usage: stack_answers NAME, NAME one of:";
    for (const Stack& s : stacks) std::cerr << ' ' << s.name;
    std::cerr << '\n';
    return 2;
}
