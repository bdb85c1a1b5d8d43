#pragma once
// Logging: one spdlog logger per module, all writing to the shared sinks
// below. The application adds its console and file sinks at start; the
// headless driver sends everything to standard error; tests add their own.

#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace zq::app::log {

// The sinks every module logger writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

// The logger of `module`, created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& module);

}  // namespace zq::app::log
