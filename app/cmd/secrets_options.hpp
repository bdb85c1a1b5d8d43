#pragma once
// The headless driver's secret-file pieces: the checker's periods as options
// (tests shorten them), and starting the hub with its thread.

#include <zq/app/app.hpp>
#include <zq/app/secrets.hpp>

namespace torvanel_cmd {

struct SecretsOptions {
  zq::app::secrets::Timing timing;  // --secrets-idle-ms N, --secrets-pending-ms N
};

// Consumes argv[i] and its value when it is one of the options above.
bool parse_secrets_option(SecretsOptions& options, int argc, char** argv, int& i);

// Creates and registers the hub and starts "repo-secrets".
void install_secrets(zq::app::App& app, const SecretsOptions& options);

}  // namespace torvanel_cmd
