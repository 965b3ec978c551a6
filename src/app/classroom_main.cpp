// echolab-classroom: the instructor's computer serves a class set to the
// lab and shows every student's progress live (src/classroom).
#include <iostream>

#include "classroom/classroom.h"

int main(int argc, char** argv) {
    const echolab::classroom::Parsed parsed = echolab::classroom::parse_options(argc, argv);
    switch (parsed.what) {
        case echolab::classroom::Parsed::What::help: std::cout << echolab::classroom::usage; return 0;
        case echolab::classroom::Parsed::What::version:
            std::cout << "echolab-classroom " ECHOLAB_VERSION "\n";
            return 0;
        case echolab::classroom::Parsed::What::error:
            std::cerr << "echolab-classroom: " << parsed.error << '\n';
            return 2;
        case echolab::classroom::Parsed::What::run: break;
    }
    return echolab::classroom::serve(parsed.options, std::cout, std::cerr);
}
