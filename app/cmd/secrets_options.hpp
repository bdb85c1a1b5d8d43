#pragma once
// The headless driver's secret-file options: the checker's periods (tests
// shorten them).

#include <zq/app/start.hpp>

namespace torvanel_cmd {

// Consumes argv[i] and its value when it is --secrets-idle-ms N or
// --secrets-pending-ms N; they set the start's secret-file timing.
bool parse_secrets_option(zq::app::StartOptions& start, int argc, char** argv, int& i);

}  // namespace torvanel_cmd
