/*
 * Creates named loggers on first request, each writing to one shared sink.
 */
#include <zq/app/log.hpp>

#include <mutex>

#include <spdlog/spdlog.h>

namespace zq::app::log {

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() {
  static auto shared = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return shared;
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  static std::mutex mutex;
  // Held from lookup to registration: register_logger throws on a taken name, so two threads must
  // not both create it.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(module)) return existing;
  auto logger = std::make_shared<spdlog::logger>(module, sinks());
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace zq::app::log
