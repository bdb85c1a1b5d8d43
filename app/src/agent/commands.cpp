// ssh_confirm_pending, ssh_confirm_answer: the confirmation window's two
// commands.

#include <zq/app/agent.hpp>
#include <zq/app/app.hpp>
#include <zq/app/dispatcher.hpp>

namespace zq::app {

// Carries the waiting signing request to the confirmation window and the user's choice back to the
// agent's hub. Both commands look the hub up at each call and return null without one. The answer
// command returns null in any case, so its result does not tell whether a request was met.
void add_agent_commands(CommandTable& table) {
  table.add_sync("ssh_confirm_pending", {}, [](Ctx& ctx) -> Outcome {
    auto* hub = ctx.app.registry().get<agent::AgentHub>();
    if (hub == nullptr) return Json(nullptr);
    auto view = hub->pending();
    return view ? Json(std::move(*view)) : Json(nullptr);
  });

  auto answer_arg = arg::record<agent::Answer>("answer", [](const Json& v) -> std::expected<agent::Answer, std::string> {
    if (v.is_string())
      if (auto a = agent::answer_from(v.get<std::string>())) return *a;
    // A value that is no string and an unknown word end in this same error.
    return std::unexpected(std::string("unknown variant, expected one of `deny`, `once`, `remember`"));
  });
  table.add_sync("ssh_confirm_answer", {arg::u64("id"), std::move(answer_arg)}, [](Ctx& ctx) -> Outcome {
    if (auto* hub = ctx.app.registry().get<agent::AgentHub>())
      hub->answer(ctx.args.get<std::uint64_t>("id"), ctx.args.get<agent::Answer>("answer"));
    return Json(nullptr);
  });
}

}  // namespace zq::app
