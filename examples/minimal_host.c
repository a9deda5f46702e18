/* The smallest complete host of the mdacvelmar driver: load the library, create the module,
 * install a register callback, publish the DAC service, send a command, clean up.
 *
 * A real host reads the module's identification memory and passes it to SIDE_initAuto (or
 * SIDE_initData with its configuration keys) and serves the callback from the carrier board;
 * here a small in-process register file stands in for the board.
 *
 * Usage: minimal_host [driver library]   (default: the library this example was built against) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <mdacvelmar/mdacvelmar.h>

#ifdef _WIN32
#include <windows.h>
#define LIB_OPEN(path) ((void*)LoadLibraryA(path))
#define LIB_SYMBOL(lib, name) ((void*)GetProcAddress((HMODULE)(lib), name))
#define LIB_CLOSE(lib) FreeLibrary((HMODULE)(lib))
#define DEFAULT_LIBRARY "mdacvelmar.dll"
#else
#include <dlfcn.h>
#define LIB_OPEN(path) dlopen(path, RTLD_NOW)
#define LIB_SYMBOL(lib, name) dlsym(lib, name)
#define LIB_CLOSE(lib) dlclose(lib)
#define DEFAULT_LIBRARY "libmdacvelmar.so"
#endif

#ifdef MDAC_LIBRARY_FILE
#undef DEFAULT_LIBRARY
#define DEFAULT_LIBRARY MDAC_LIBRARY_FILE
#endif

/* The carrier's register file: 16 units, indirect registers 0 to 0x2FF, direct 0 and 1. */
#define UNITS 16
#define INDIRECT 0x300
static uint32_t g_indirect[UNITS][INDIRECT];
static uint32_t g_direct[UNITS][2];

/* The driver calls this for every register access: (context, 0, operation, request). */
static uint32_t MDAC_CDECL RegisterAccess(void* context, uint32_t zero, uint32_t op, RegAccess* a) {
    (void)context;
    (void)zero;
    if (a == NULL || a->unit >= UNITS)
        return 1;
    switch (op) {
    case RegReadInd:
        a->val = a->reg < INDIRECT ? g_indirect[a->unit][a->reg] : 0;
        return 0;
    case RegWriteInd:
        if (a->reg < INDIRECT)
            g_indirect[a->unit][a->reg] = a->val;
        return 0;
    case RegReadDir:
        a->val = a->reg < 2 ? g_direct[a->unit][a->reg] : 0;
        return 0;
    case RegWriteDirBuf: /* sample data: a->bytes bytes at a->buf go to the output FIFO */
        return 0;
    default:
        return 1;
    }
}

/* The host context object: the driver reads the host's identification number at byte 48. */
struct HostContext {
    unsigned char reserved[SIDE_HOST_CONTEXT_ID_OFFSET];
    uint32_t hostId;
};

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    void* lib = LIB_OPEN(path);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    SIDE_initAuto_fn initAuto = (SIDE_initAuto_fn)LIB_SYMBOL(lib, "SIDE_initAuto");
    SIDE_entry_fn entry = (SIDE_entry_fn)LIB_SYMBOL(lib, "SIDE_entry");
    if (initAuto == NULL || entry == NULL) {
        fprintf(stderr, "%s does not export SIDE_initAuto and SIDE_entry\n", path);
        LIB_CLOSE(lib);
        return 1;
    }

    /* The carrier: MainUnit (ID 1) at unit 2, DacUnit (ID 12) at unit 5 with a FIFO of 4096
     * words of 16 bits. */
    g_indirect[2][0x100] = 1;
    g_indirect[5][0x100] = 12;
    g_indirect[5][0x104] = 4096;
    g_indirect[5][0x105] = 16;

    /* Create the module. Without identification data its pid is taken from the host. */
    SideModule* module = NULL;
    char report[128] = "";
    int32_t type = initAuto(&module, NULL, report, NULL);
    if (type < 0) {
        fprintf(stderr, "SIDE_initAuto failed: 0x%08X\n", (unsigned)type);
        LIB_CLOSE(lib);
        return 1;
    }
    printf("module type code 0x%X\n%s", (unsigned)type, report);

    /* Install the callback. */
    static struct HostContext context;
    context.hostId = 0x4D48;
    SideInitParams init;
    memset(&init, 0, sizeof init);
    init.hostContext = &context;
    init.callback = RegisterAccess;
    strcpy(init.name, "MINIMAL_HOST");
    StatusWord s = entry(module, NULL, SIDECMD_INIT, &init);

    /* Publish: learn the services, give each a name and a slot number. */
    SrvListEntry services[4];
    memset(services, 0, sizeof services);
    SrvListParams list = {4, 0, services};
    if (s == STATUS_OK)
        s = entry(module, NULL, SIDECMD_GETSRVLIST, &list);
    for (uint32_t i = 0; s == STATUS_OK && i < list.count; ++i) {
        strcpy(services[i].name, DAC_SRV_DEFAULT_NAME);
        services[i].slotNumber = i;
    }
    if (s == STATUS_OK)
        s = entry(module, NULL, SIDECMD_SETSRVLIST, &list);

    /* Send commands to the service at slot 0: bring it up, then read its configuration. */
    uint32_t avail[2] = {0, 0};
    SideCtrlParams ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.handle = SIDE_HANDLE(0, 0);
    ctrl.code = SRV_CMD_QUERY_AVAILABLE;
    ctrl.params = avail;
    if (s == STATUS_OK)
        s = entry(module, NULL, SIDECMD_CTRL, &ctrl);
    DacConfig config;
    memset(&config, 0, sizeof config);
    ctrl.code = DAC_CMD_GET_CONFIG;
    ctrl.params = &config;
    if (s == STATUS_OK && avail[0] == 1)
        s = entry(module, NULL, SIDECMD_CTRL, &ctrl);

    if (s == STATUS_OK)
        printf("service %s available=%u: bits=%u encoding=%u rates %u-%u Hz range=%u mV "
               "fifo=%u bytes channels=%u\n",
               services[0].name, (unsigned)avail[0], (unsigned)config.bits,
               (unsigned)config.encoding, (unsigned)config.minRate, (unsigned)config.maxRate,
               (unsigned)config.outRange, (unsigned)config.fifoSize, (unsigned)config.chanCnt);
    else
        fprintf(stderr, "command failed: 0x%08X\n", (unsigned)s);

    /* Clean up: destroy the module, release the library. */
    entry(module, NULL, SIDECMD_CLEANUP, NULL);
    LIB_CLOSE(lib);
    return s == STATUS_OK && avail[0] == 1 ? 0 : 1;
}
