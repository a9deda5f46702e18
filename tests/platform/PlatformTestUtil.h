// Helpers shared by the platform tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChildProcess.h"
#include "platform/Platform.h"

namespace mdac::plat::test {

// Every kernel-object name of a test run carries this process's id (children get the names
// from their parent), so concurrent runs never meet and leftovers can be told apart.
inline std::string ObjName(const std::string& base) {
    return mdac::test::UniqueName("pt_" + base);
}

// Polls `done` until it is true or about `ms` milliseconds passed; for waiting on another
// process, whose progress the test cannot block on.
template <class F>
bool WaitUntil(F done, uint32_t ms = 20000) {
    for (uint32_t waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        SleepMs(5);
    }
    return done();
}

// A folder of its own for one test, in the working directory, removed afterwards. Paths are
// relative and contain a separator: Windows looks for a bare settings file name elsewhere.
class TempDir {
public:
    TempDir() : path_("./" + mdac::test::UniqueName("ptdir")) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A named mapping used as a small mailbox between a test and its children.
struct Mailbox {
    explicit Mailbox(const std::string& name) {
        mapping = MappingCreate(name.c_str(), 4096, nullptr);
        words = static_cast<volatile int32_t*>(mapping ? MappingMapView(mapping) : nullptr);
    }
    ~Mailbox() {
        if (words)
            MappingUnmapView(mapping, const_cast<int32_t*>(words));
        MappingClose(mapping);
    }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;
    bool Ok() const { return words != nullptr; }
    Mapping* mapping = nullptr;
    volatile int32_t* words = nullptr;
};

} // namespace mdac::plat::test
