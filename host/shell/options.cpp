/*
 * Turns the command line into an Options value: flag by flag when TARNHOLD_TEST_BUILD is defined,
 * otherwise by leaving the arguments unread and returning the defaults.
 */
#include <cstdio>

#include "shell/shell.hpp"

namespace tarnhold::shell {

std::expected<Options, std::string> parse_args(std::span<char* const> args) {
    Options o;
#ifdef TARNHOLD_TEST_BUILD
    // Index 0 is read as an argument, so the span has to come without the program name.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--automation")
            o.automation = true;
        else if (a == "--dev")
            o.dev_server = true;
        else if (a == "--config") {
            if (i + 1 >= args.size() || std::string_view(args[i + 1]).empty())
                return std::unexpected("--config needs a file");
            // Steps over the value as well: for "--config a.json", i goes from 0 to 1 here and the
            // loop resumes at 2.
            o.config_file = args[++i];
        }
#ifdef __APPLE__
        else if (a == "--smoke") {
            if (i + 1 >= args.size() || std::string_view(args[i + 1]).empty())
                return std::unexpected("--smoke needs a file");
            o.smoke_file = args[++i];
        } else
            return std::unexpected("unknown argument " + std::string(a) +
                                   " (test builds know --automation, --dev, --config FILE and --smoke FILE)");
#else
        else
            return std::unexpected("unknown argument " + std::string(a) +
                                   " (test builds know --automation, --dev and --config FILE)");
#endif
    }
#else
    (void)args;
#endif
    return o;
}

}  // namespace tarnhold::shell
