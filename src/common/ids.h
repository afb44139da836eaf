// Identifiers that pass between the pages, the native side and the local service.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace yuvo {

// 1 to 160 bytes of ASCII letters, digits and "-", ".", ":", "_".
bool is_valid_id(std::string_view text);

// Exactly 32 ASCII hexadecimal digits, either case.
bool is_hex32(std::string_view text);

// Every text passes is_hex32; stops at the first that does not.
bool all_hex32(std::initializer_list<std::string_view> texts);

// Takes the next value of the process-wide counter (first value 1). Any thread.
std::uint64_t take_selection_counter();

// "pick-{pid}-{ms}-{counter}".
std::string new_picker_selection_id();

}  // namespace yuvo
