// The instrument's SCPI command tree over a Backend (docs/SCPI.md has the table): the common
// commands that need the device (*IDN? *RST *TST?), the subsystems SOURce, OUTPut, TRIGger,
// TRACe, FORMat, MMEMory, DEVice and SYSTem:LOCK, and the standard rows of the parser library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Backend.h"
#include "scpi/Table.h"

namespace velmar_scpi {

struct Connection;

// The exclusive lock of SYSTem:LOCK (the server keeps it).
class Locks {
public:
    virtual ~Locks() = default;
    virtual Connection* LockOwner() const = 0;
    virtual bool RequestLock(Connection* c) = 0;
    virtual bool ReleaseLock(Connection* c) = 0;
};

struct InstrumentContext {
    Backend* device = nullptr;
    Locks* locks = nullptr;
    // The one folder settings files are saved to and loaded from (absolute, resolved).
    std::string settingsDir;
    std::function<void(const std::string&)> log;
    // Sample data goes to the driver in pieces of this many bytes (a multiple of 4).
    std::size_t pieceBytes = 512 * 1024;
    std::string maker = "EKO";
};

std::vector<mdac::scpi::Row> InstrumentRows(InstrumentContext& ctx);

// The settings folder's rule for a file name a client gives: a plain name of letters, digits,
// '.', '_' and '-' (no folder, not starting with '.', at most 64 characters), naming no link, no
// folder and nothing but a regular file with one name. *path: the file in the folder. mustExist:
// for a load. 0, or the SCPI code (-257 file name error, -256 not found) with *why.
int SettingsPath(const std::string& dir, const std::string& name, bool mustExist, std::string* path,
                 std::string* why);

} // namespace velmar_scpi
