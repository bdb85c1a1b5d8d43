// An AI subscription's item body as it may arrive from another device. Any
// JSON must read into a subscription within the stated ranges, and its next
// renewal, when there is one, lies on or after today within about a month.

#include <chrono>

#include <nlohmann/json.hpp>

#include <zq/app/quota.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  auto body = nlohmann::json::parse(zq::fuzz::as_text(data, size), nullptr, false);
  if (body.is_discarded()) return 0;
  const auto sub = zq::app::quota::Sub::parse("id", body);
  FUZZ_CHECK(!sub.name.empty());
  FUZZ_CHECK(sub.alert_threshold >= 0);
  FUZZ_CHECK(!sub.billing_day || (*sub.billing_day >= 1 && *sub.billing_day <= 31));
  FUZZ_CHECK(sub.is_auto() == (sub.provider_id && sub.credential_ref));
  for (const auto today : {year_month_day{year{2024}, month{2}, day{29}}, year_month_day{year{2024}, month{12}, day{31}}}) {
    if (auto next = sub.next_renewal(today)) {
      FUZZ_CHECK(next->ok());
      FUZZ_CHECK(sys_days(*next) >= sys_days(today));
      if (!sub.renew_at || sys_days(*sub.renew_at) < sys_days(today))
        FUZZ_CHECK(sys_days(*next) - sys_days(today) <= days{31});
    }
  }
  return 0;
}
