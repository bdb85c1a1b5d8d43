/*
 * Parses the two secret-file waits straight into the start options, with no options struct in
 * between.
 */
#include "secrets_options.hpp"

#include <cstdlib>
#include <string>

namespace torvanel_cmd {

bool parse_secrets_option(zq::app::StartOptions& start, int argc, char** argv, int& i) {
  const std::string a = argv[i];
  if ((a != "--secrets-idle-ms" && a != "--secrets-pending-ms") || i + 1 >= argc) return false;
  char* end = nullptr;
  const long long v = std::strtoll(argv[i + 1], &end, 10);
  // Zero is accepted, negatives and trailing text are not; i moves only after this check.
  if (end == argv[i + 1] || *end != '\0' || v < 0) return false;
  ++i;
  (a == "--secrets-idle-ms" ? start.secrets.idle : start.secrets.pending) = std::chrono::milliseconds(v);
  return true;
}

}  // namespace torvanel_cmd
