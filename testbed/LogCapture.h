// What the driver logged through ZABI_print, read back from the host stand-in (ZAB.DLL on
// Windows, libzab.so on Linux).
#pragma once

#include <string>
#include <vector>

namespace mdac::testbed {

class LogCapture {
public:
    // Linux: loads libzab.so from the program's folder globally, so that the driver's run-time
    // lookup of ZABI_print finds it; Windows: uses the ZAB.DLL the program imports. Lines()
    // holds what was logged from now on.
    LogCapture();
    bool Available() const;                 // the stand-in was found
    std::vector<std::string> Lines() const; // "level|source|message", oldest first
    void Clear();                           // forget what was logged so far (for this capture)
    static void ResetAll();                 // empty the stand-in's message list

private:
    int start_ = 0;
};

} // namespace mdac::testbed
