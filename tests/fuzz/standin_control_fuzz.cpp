// The stand-in's control file, which tests write to script faults. An accepted file holds
// only rules that can match and statuses an HTTP answer can carry.
#include "fuzz_check.h"
#include "http/control.h"

using namespace standin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto control = parse_control(yuvo::fuzz::text_of(data, size));
    if (!control) return 0;
    for (const auto& rule : control->rules) {
        yuvo::fuzz::check(!rule.status || (*rule.status >= 100 && *rule.status <= 599),
                          "a status outside HTTP's");
        yuvo::fuzz::check(rule.delay_ms >= 0 && rule.body_delay_ms >= 0, "a negative delay");
        const FaultRule* found = find_rule(*control, rule.method, rule.path);
        yuvo::fuzz::check(found != nullptr, "a rule that matches nothing of its own");
    }
    return 0;
}
