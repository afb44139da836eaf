/*
 * Builds the JSON that describes a running instance, writes it to the runtime folder and takes it
 * away again. The value passed to write_descriptor must be kept and given to
 * remove_descriptor_if_unchanged, which recognises its own file by that content.
 */
#include "http/descriptor.h"

#include <unistd.h>

#include <chrono>

#include "ground/secrets.h"
#include "http/endpoint.h"
#include "http/files.h"

namespace standin {

Instance new_instance() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return Instance{
        random_token(), "desktopd-" + random_hex(8), ::getpid(),
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count())};
}

yuvo::Json descriptor_json(const Instance& instance, const yuvo::Json& overrides) {
    yuvo::Json json = {{"schema", kDescriptorSchema},
                       {"origin", kOrigin},
                       {"ipc_token", instance.ipc_token},
                       {"instance_id", instance.instance_id},
                       {"pid", instance.pid},
                       {"started_ms", instance.started_ms}};
    // Applied last, so an override wins over the member of the same name.
    if (overrides.is_object())
        for (const auto& [key, value] : overrides.items()) json[key] = value;
    return json;
}

yuvo::Result<void> write_descriptor(const std::filesystem::path& dir, const yuvo::Json& content) {
    return replace_file_atomically(dir / kDescriptorFile, content.dump(2) + "\n");
}

void remove_descriptor_if_unchanged(const std::filesystem::path& dir, const yuvo::Json& written) {
    auto file = dir / kDescriptorFile;
    auto text = read_file(file);
    if (!text) return;
    // Parsed values are compared, so spacing does not matter. Text that is not JSON equals no
    // descriptor and stays.
    if (yuvo::Json::parse(*text, nullptr, false) == written) ::unlink(file.c_str());
}

}  // namespace standin
