// Named shared memory on posix: an object file with Windows lifetime (see SharedObject.h),
// mapped MAP_SHARED, so every process that opens the name sees the same bytes.
//
// A child made by fork holds none of its parent's named mappings (SharedObject.h): an
// inherited handle maps no new view. The views it inherited stay mapped and shared with the
// parent's object (fork keeps MAP_SHARED memory shared), so touching them never faults; but
// the child holds no share that keeps that object alive, so once the others let go a new
// opener of the name gets a fresh area that the child's old views are not. The child opens
// the name again for an area of its own. An unnamed mapping (memory of its own, no locks) is
// inherited as it is, shared between the two.
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/Platform.h"
#include "platform/posix/ForkSafe.h"
#include "platform/posix/ObjectName.h"
#include "platform/posix/SharedObject.h"
#include "platform/posix/WriteAll.h"

namespace mdac::plat {

struct Mapping {
    posix::SharedObject shared; // a named mapping's object
    int memfd = -1;             // an unnamed mapping's memory instead
    size_t size = 0;
};

namespace {

// Views of every mapping of the process, so that an unmap of an address that is not a view
// (or of a view twice) does nothing instead of tearing a hole in the address space. Never
// destroyed, because views may outlive static destructors; it lives in static storage rather
// than on the heap so that unloading the library leaves nothing behind. Its lock is a short
// lock (ForkSafe.h): a child made by fork while another thread maps or unmaps finds it free.
std::map<void*, size_t>& Views() {
    return posix::NeverDestroyedObject<std::map<void*, size_t>>();
}

} // namespace

namespace {
void Tell(Failure* why, const char* name, const std::string& key, const std::string& reason) {
    if (why)
        posix::DescribeFailure(why->text, sizeof why->text, "shared area", name, key, reason);
}
} // namespace

Mapping* MappingCreate(const char* name, uint32_t size, bool* alreadyExisted, Failure* why) {
    if (alreadyExisted)
        *alreadyExisted = false;
    if (size == 0)
        return nullptr; // Windows: ERROR_INVALID_PARAMETER
    std::string reason;
    if (FaultDue(Op::MappingCreate, &reason, "cannot be created")) {
        Tell(why, name ? name : "", "", reason);
        return nullptr;
    }
    auto* m = new (std::nothrow) Mapping();
    if (!m) {
        Tell(why, name ? name : "", "", "out of memory");
        return nullptr;
    }
    if (!name || !*name) {
        // As on Windows, no name gives a mapping of its own.
        m->memfd = memfd_create("mdacvelmar", MFD_CLOEXEC);
        int error = m->memfd < 0 ? errno : 0;
        std::string limit; // sizing past the file-size limit would end the host with SIGXFSZ
        if (!error && !posix::FileSizeAllowed(size, &limit))
            error = EFBIG;
        if (!error && ftruncate(m->memfd, static_cast<off_t>(size)) != 0)
            error = errno;
        if (!error)
            error = posix::ReservePages(m->memfd, size);
        if (error) {
            Tell(why, "", "",
                 limit.empty()
                     ? std::string("cannot be made: ") + std::strerror(error)
                     : "cannot be made: its " + std::to_string(size) + " bytes pass " + limit);
            if (m->memfd >= 0)
                close(m->memfd);
            delete m;
            return nullptr;
        }
        m->size = size;
        return m;
    }
    std::string key = posix::ObjectFileName(posix::ObjectKind::Mapping, name);
    posix::OpenOutcome outcome = posix::OpenOutcome::Failed;
    if (key.empty())
        reason = "is a name Windows refuses (longer than 260 characters, or a '\\' other than a "
                 "leading Global\\ or Local\\)";
    else
        outcome = posix::SharedOpen(key, size, &m->shared, &reason);
    if (outcome == posix::OpenOutcome::Failed) {
        Tell(why, name, key, reason.empty() ? "cannot be opened" : reason);
        delete m;
        return nullptr;
    }
    // A new object is zero-filled by the file system; an existing one keeps its size, as a
    // Windows mapping does when opened with a larger one.
    posix::SharedOpenDone(&m->shared);
    m->size = m->shared.size;
    if (alreadyExisted)
        *alreadyExisted = outcome == posix::OpenOutcome::Opened;
    return m;
}

void* MappingMapView(Mapping* m) {
    if (!m || FaultDue(Op::MapView) || (m->memfd < 0 && !posix::SharedHeld(&m->shared)))
        return nullptr;
    posix::ShortGuard guard(posix::ShortLock::Views);
    void* view = nullptr;
    if (m->memfd >= 0) {
        view = mmap(nullptr, m->size, PROT_READ | PROT_WRITE, MAP_SHARED, m->memfd, 0);
        if (view == MAP_FAILED)
            return nullptr;
    } else if (!(view = posix::SharedMapView(&m->shared, m->size))) {
        return nullptr;
    }
    try {
        Views()[view] = m->size;
    } catch (...) {
        munmap(view, m->size);
        return nullptr;
    }
    return view;
}

void MappingUnmapView(Mapping* /*m*/, void* view) {
    // As UnmapViewOfFile, this needs only the view: it may outlive its mapping handle.
    posix::ShortGuard guard(posix::ShortLock::Views);
    auto it = Views().find(view);
    if (it == Views().end())
        return;
    munmap(it->first, it->second);
    Views().erase(it);
}

void MappingClose(Mapping* m) {
    if (!m)
        return;
    if (m->memfd >= 0)
        close(m->memfd);
    else
        posix::SharedClose(&m->shared);
    delete m;
}

} // namespace mdac::plat
