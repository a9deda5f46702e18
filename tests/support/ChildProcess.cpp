#include "ChildProcess.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace mdac::test {

namespace {
std::map<std::string, ChildFn>& Registry() {
    static std::map<std::string, ChildFn> registry;
    return registry;
}
} // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildFn fn) {
    Registry()[name] = fn;
}

int RunChild(const char* name, int argc, char** argv) {
    auto it = Registry().find(name);
    if (it == Registry().end()) {
        std::fprintf(stderr, "no child named %s\n", name);
        return 125;
    }
    return it->second(argc, argv);
}

ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testbed::SelfPath(), "--mdac-child", name};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    child.process_ = testbed::Process::Start(argv);
    return child;
}

std::string BinDir() {
    std::string self = testbed::SelfPath();
    size_t cut = self.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : self.substr(0, cut);
}

std::string BinPath(const std::string& file) {
    return BinDir() + "/" + file;
}

std::string LibraryPathFor(const std::string& file, size_t room) {
#ifdef _WIN32
    (void)room;
    return file;
#else
    std::string path = BinPath(file);
    if (path.size() < room)
        return path;
    std::error_code ec;
    std::string rel = std::filesystem::relative(path, ec).string();
    if (!ec && rel.find('/') == std::string::npos)
        rel = "./" + rel;
    return ec ? path : rel;
#endif
}

namespace {
// Whether an earlier run left a file or folder of this name (or this name with an extension)
// in the folder the name points into.
bool LeftBehind(const std::string& name) {
    namespace fs = std::filesystem;
    const size_t cut = name.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "." : name.substr(0, cut + 1);
    const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string found = it->path().filename().string();
        if (found == leaf || found.rfind(leaf + ".", 0) == 0)
            return true;
    }
    return false;
}
} // namespace

std::string UniqueName(const std::string& base) {
    unsigned long pid = testbed::CurrentProcessId();
    // Process ids repeat between runs (under wine nearly always), and names also name files
    // and folders, so a name that an earlier run left behind is skipped.
    static unsigned counter = 0;
    for (;;) {
        std::string name = base + "_" + std::to_string(pid) + "_" + std::to_string(++counter);
        if (!LeftBehind(name))
            return name;
    }
}

} // namespace mdac::test
