// Build-time bundler of a page's static module graph into one module. In a window's fresh web
// process the engine's module loader costs several milliseconds per module before any of the
// page's own code runs; the call page imports twenty, and one file of the same code is ready
// in a fraction of that time. Usage:
//   yuvo_bundle_modules --root DIR --entry NAME --out FILE
//
// It reads only the forms the pages are written in, and stops the build on any other:
//   import { a, b as c } from "./x.js";      (at the start of a line, over one or more lines)
//   export function / async function / class / const NAME ...
// Each imported module becomes a function scope evaluated in the order the engine would use
// (depth first, in import order, each once); its exports are the fields of the object it
// returns. The entry module stays a module with its own exports. `import.meta.url` and
// literal dynamic imports of a bundled module are rewritten to what they named before, since
// the bundle lives at the entry's place. Exports are copied, not live: `export let` is refused.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Binding {
    std::string imported;
    std::string local;
};

struct Import {
    std::string from;  // path under the root
    std::vector<Binding> bindings;
    int line = 0;
};

struct Module {
    std::vector<std::string> body;     // lines, imports taken out, `export ` kept
    std::vector<std::size_t> imports;  // per statement, the line of `body` its bindings take
    std::vector<Import> statements;
    std::vector<std::string> exports;
};

struct BundleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& path, int line, const std::string& what) {
    throw BundleError(path + ":" + std::to_string(line) + ": " + what);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw BundleError("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A specifier relative to `from` (a path under the root), as a path under the root; nullopt
// when it is not relative or leaves the root.
std::optional<std::string> resolve(const std::string& from, const std::string& specifier) {
    if (!specifier.starts_with("./") && !specifier.starts_with("../")) return std::nullopt;
    fs::path joined = (fs::path(from).parent_path() / specifier).lexically_normal();
    std::string out = joined.generic_string();
    if (out.empty() || out.starts_with("../") || out == ".." || joined.is_absolute())
        return std::nullopt;
    return out;
}

// Where the bundle's own URL is the root: a path under the root as a relative specifier.
std::string from_bundle(const std::string& path) {
    return "./" + path;
}

std::string js_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<Binding> parse_bindings(const std::string& list, const std::string& path, int line) {
    std::vector<Binding> out;
    std::istringstream in(list);
    std::string item;
    const std::regex one(R"(^([A-Za-z_$][A-Za-z0-9_$]*)(?:\s+as\s+([A-Za-z_$][A-Za-z0-9_$]*))?$)");
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (item.empty()) continue;  // a trailing comma
        std::smatch m;
        if (!std::regex_match(item, m, one))
            fail(path, line, "unsupported import binding '" + item + "'");
        out.push_back({m[1], m[2].matched ? m[2].str() : m[1].str()});
    }
    if (out.empty()) fail(path, line, "an import without bindings");
    return out;
}

std::string export_name(const std::string& rest, const std::string& path, int line) {
    static const std::regex declared(
        R"(^(?:async\s+function\s*\*?|function\s*\*?|class)\s*([A-Za-z_$][A-Za-z0-9_$]*))");
    static const std::regex constant(R"(^const\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)");
    std::smatch m;
    if (std::regex_search(rest, m, declared) || std::regex_search(rest, m, constant)) return m[1];
    fail(path, line, "unsupported export (only function, class and single const declarations)");
}

// Rewrites `import.meta.url` and literal dynamic imports of a module that is no longer at its
// own URL; refuses any other use of either, since it would resolve against the bundle's place.
std::string rewrite_urls(const std::string& line, const std::string& path, int number) {
    static const std::regex dynamic(R"((^|[^A-Za-z0-9_$.])import\s*\(\s*(["'])([^"']*)\2\s*\))");
    static const std::regex any_call(R"((^|[^A-Za-z0-9_$.])import\s*\()");
    static const std::regex any_meta(R"((^|[^A-Za-z0-9_$.])import\s*\.)");
    static const std::regex meta_url(R"((^|[^A-Za-z0-9_$.])import\.meta\.url\b)");
    auto count = [&](const std::regex& re) {
        return std::distance(std::sregex_iterator(line.begin(), line.end(), re),
                             std::sregex_iterator());
    };
    if (count(any_call) != count(dynamic))
        fail(path, number, "import() of a computed name cannot be bundled");
    if (count(any_meta) != count(meta_url))
        fail(path, number, "only import.meta.url can be bundled");

    std::string out;
    std::smatch m;
    std::string rest = line;
    while (std::regex_search(rest, m, dynamic)) {
        auto target = resolve(path, m[3]);
        if (!target) fail(path, number, "dynamic import of '" + m[3].str() + "' is not relative");
        out += m.prefix().str() + m[1].str() + "import(" + js_string(from_bundle(*target)) + ")";
        rest = m.suffix();
    }
    out += rest;
    const std::string meta = "import.meta.url";
    const std::string replacement =
        "new URL(" + js_string(from_bundle(path)) + ", import.meta.url).href";
    for (auto at = out.find(meta); at != std::string::npos;
         at = out.find(meta, at + replacement.size()))
        out.replace(at, meta.size(), replacement);
    return out;
}

Module parse(const fs::path& root, const std::string& path, bool entry) {
    Module module;
    std::vector<std::string> lines = split_lines(read_file(root / path));
    static const std::regex statement(
        R"(^import\s*\{([^}]*)\}\s*from\s*(["'])([^"']+)\2\s*;?\s*$)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        int number = static_cast<int>(i) + 1;
        if (line.starts_with("import ") || line.starts_with("import{")) {
            std::string text = line;
            std::size_t last = i;
            while (text.find(" from ") == std::string::npos && last + 1 < lines.size())
                text += "\n" + lines[++last];
            std::string flat = text;
            std::replace(flat.begin(), flat.end(), '\n', ' ');
            std::smatch m;
            if (!std::regex_match(flat, m, statement))
                fail(path, number,
                     "unsupported import (only `import { a, b as c } from \"./x.js\"`)");
            auto target = resolve(path, m[3]);
            if (!target) fail(path, number, "import of '" + m[3].str() + "' is not relative");
            module.statements.push_back({*target, parse_bindings(m[1], path, number), number});
            module.imports.push_back(module.body.size());
            module.body.emplace_back();  // replaced by the bindings when written
            i = last;
            continue;
        }
        if (line.starts_with("export ")) {
            std::string rest = line.substr(7);
            module.exports.push_back(export_name(rest, path, number));
            module.body.push_back(entry ? line : rewrite_urls(rest, path, number));
            continue;
        }
        if (line.starts_with("export")) fail(path, number, "unsupported export");
        module.body.push_back(entry ? line : rewrite_urls(line, path, number));
    }
    return module;
}

class Bundler {
  public:
    explicit Bundler(fs::path root) : root_(std::move(root)) {}

    std::string bundle(const std::string& entry) {
        visit(entry, true, {});
        std::ostringstream out;
        out << "// Generated by yuvo_bundle_modules from " << entry << " and the "
            << order_.size() - 1 << " modules it imports; do not edit.\n";
        for (const std::string& path : order_) {
            const Module& module = modules_.at(path);
            bool is_entry = path == entry;
            if (!is_entry) out << "const " << name(path) << " = (() => { // " << path << "\n";
            std::size_t next = 0;
            for (std::size_t i = 0; i < module.body.size(); ++i) {
                if (next < module.imports.size() && module.imports[next] == i) {
                    out << bindings(module.statements[next]) << "\n";
                    ++next;
                } else {
                    out << module.body[i] << "\n";
                }
            }
            if (!is_entry) {
                out << "return { ";
                for (std::size_t i = 0; i < module.exports.size(); ++i)
                    out << (i ? ", " : "") << module.exports[i];
                out << " };\n})();\n";
            }
        }
        return out.str();
    }

  private:
    void visit(const std::string& path, bool entry, std::vector<std::string> stack) {
        stack.push_back(path);
        if (modules_.contains(path)) {
            if (!done_.contains(path)) {
                std::string chain;
                for (const auto& p : stack) chain += (chain.empty() ? "" : " -> ") + p;
                throw BundleError("import cycle: " + chain);
            }
            return;
        }
        if (!fs::is_regular_file(root_ / path)) throw BundleError("no module " + path);
        modules_.emplace(path, parse(root_, path, entry));
        names_.emplace(path, "$bundled" + std::to_string(names_.size()));
        const Module& module = modules_.at(path);
        for (const Import& import : module.statements) visit(import.from, false, stack);
        for (const Import& import : module.statements) {
            const auto& exported = modules_.at(import.from).exports;
            for (const Binding& b : import.bindings)
                if (std::find(exported.begin(), exported.end(), b.imported) == exported.end())
                    fail(path, import.line, import.from + " does not export " + b.imported);
        }
        done_.insert(path);
        order_.push_back(path);
    }

    std::string name(const std::string& path) const { return names_.at(path); }

    std::string bindings(const Import& import) const {
        std::string out = "const { ";
        for (std::size_t i = 0; i < import.bindings.size(); ++i) {
            const Binding& b = import.bindings[i];
            out += (i ? ", " : "") + b.imported + (b.local == b.imported ? "" : ": " + b.local);
        }
        return out + " } = " + name(import.from) + ";";
    }

    fs::path root_;
    std::map<std::string, Module> modules_;
    std::map<std::string, std::string> names_;
    std::set<std::string> done_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path root, out;
    std::string entry;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--root")
            root = value;
        else if (flag == "--entry")
            entry = value;
        else if (flag == "--out")
            out = value;
        else {
            std::cerr << "unknown argument " << flag << "\n";
            return 2;
        }
    }
    if (root.empty() || entry.empty() || out.empty()) {
        std::cerr << "usage: yuvo_bundle_modules --root DIR --entry NAME --out FILE\n";
        return 2;
    }
    try {
        std::string text = Bundler(root).bundle(entry);
        fs::create_directories(out.parent_path());
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) throw BundleError("cannot write " + out.string());
    } catch (const std::exception& e) {
        std::cerr << "yuvo_bundle_modules: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
