// Where the stand-in listens and how its files are named. The client only accepts this one
// loop-back origin, so the port is fixed rather than configurable.
#pragma once

#include <string_view>

#include "context/build_config.h"

namespace standin {

inline constexpr std::string_view kHost = yuvo::config::kServiceHost;
inline constexpr int kPort = yuvo::config::kServicePort;
inline constexpr std::string_view kOrigin = yuvo::config::kServiceOrigin;

inline constexpr std::string_view kDescriptorSchema = "yuvo.desktop.runtime.v1";
inline constexpr std::string_view kIpcSchema = "yuvo.desktop.ipc.v2";
inline constexpr std::string_view kTokenHeader = "x-yuvo-desktop-ipc";

inline constexpr std::string_view kDescriptorFile = "runtime-v1.json";
inline constexpr std::string_view kControlFile = "stand-in-control.json";
inline constexpr std::string_view kRequestLogFile = "stand-in-requests.jsonl";

}  // namespace standin
