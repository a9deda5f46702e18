/* A host written from docs/HOST-GUIDE.md and the headers alone. It serves a register file of
 * its own with the unit map the guide gives (MainUnit ID 1, DacUnit ID 12 in register 0x100, the
 * FIFO geometry in 0x104/0x105), creates the module from the guide's example identification
 * image, publishes the service, brings it up with standard command 1, programs a sampling rate
 * and a channel mask, sends a buffer of samples, saves the settings, changes them, loads them
 * back and checks every status and the registers on the way.
 *
 * Usage: guide_host [driver library]   (default: the library this example was built against) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <mdacvelmar/mdacvelmar.h>

#ifdef _WIN32
#include <windows.h>
#define LIB_OPEN(path) ((void*)LoadLibraryA(path))
#define LIB_SYMBOL(lib, name) ((void*)GetProcAddress((HMODULE)(lib), name))
#define LIB_CLOSE(lib) FreeLibrary((HMODULE)(lib))
#define PROCESS_ID() ((uint32_t)GetCurrentProcessId())
#define DEFAULT_LIBRARY "mdacvelmar.dll"
#else
#include <dlfcn.h>
#include <unistd.h>
#define LIB_OPEN(path) dlopen(path, RTLD_NOW)
#define LIB_SYMBOL(lib, name) dlsym(lib, name)
#define LIB_CLOSE(lib) dlclose(lib)
#define PROCESS_ID() ((uint32_t)getpid())
#define DEFAULT_LIBRARY "libmdacvelmar.so"
#endif

#ifdef MDAC_LIBRARY_FILE
#undef DEFAULT_LIBRARY
#define DEFAULT_LIBRARY MDAC_LIBRARY_FILE
#endif

#ifndef _WIN32
/* Linux: the driver finds the host's log function in the process (guide, section 9); this
 * program is linked with its symbols exported. On Windows ZAB.DLL provides it. */
int32_t ZABI_print(int32_t level, const char* source, const char* message) {
    fprintf(stderr, "driver log %d [%s] %s\n", (int)level, source, message);
    return 0;
}
#endif

/* --- The board: 16 units of indirect registers 0 to 0x2FF, direct registers 0 and 1. --- */
#define UNITS 16
#define INDIRECT 0x300
#define MAIN_UNIT 3 /* where this board has its MainUnit ... */
#define DAC_UNIT 6  /* ... and its DacUnit */
static uint32_t g_indirect[UNITS][INDIRECT];
static uint32_t g_direct[UNITS][2];
static uint32_t g_bytesSent;

static uint32_t MDAC_CDECL RegisterAccess(void* context, uint32_t zero, uint32_t op, RegAccess* a) {
    (void)context;
    (void)zero;
    if (a == NULL || a->unit >= UNITS)
        return 1;
    switch (op) {
    case RegReadInd:
        if (a->reg >= INDIRECT)
            return 1;
        a->val = g_indirect[a->unit][a->reg];
        return 0;
    case RegWriteInd:
        if (a->reg >= INDIRECT)
            return 1;
        g_indirect[a->unit][a->reg] = a->val;
        return 0;
    case RegReadDir:
        if (a->reg >= 2)
            return 1;
        a->val = g_direct[a->unit][a->reg];
        return 0;
    case RegWriteDirBuf: /* samples for the output FIFO of the DacUnit (direct register 1) */
        if (a->unit != DAC_UNIT || a->reg != 1 || (a->buf == NULL && a->bytes != 0))
            return 1;
        g_bytesSent += a->bytes;
        return 0;
    default:
        return 1;
    }
}

/* The host context: the driver reads an identification number at byte 48 (guide, 7.5). */
struct HostContext {
    unsigned char mine[SIDE_HOST_CONTEXT_ID_OFFSET];
    uint32_t hostId;
};

/* The guide's annotated identification image (section 5.3); pid at offset 0x2E. */
static const uint8_t kImage[82] = {
    0x01, 0x00, 0x02, 0x00, 0x52, 0x00, 0x10, 0x06, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x87, 0x93, 0x03, 0x80, 0xF0, 0xFA, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0E,
    0x00, 0x00, 0x00, 0x00, 0x17, 0x2A, 0x00, 0x00, 0x17, 0x0B, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x8F, 0x00, 0x13, 0x00, 0x00, 0x80, 0x96, 0x98, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x84, 0xD7, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00};
#define IMAGE_PID_OFFSET 0x2E

static SIDE_entry_fn g_entry;
static SideModule* g_module;
static int g_failures;

/* Success is severity 00 (guide, section 2), whether STATUS_OK or SIDE_OK. */
static int Check(const char* what, StatusWord s) {
    if (MDAC_STATUS_SEVERITY(s) == 0)
        return 1;
    fprintf(stderr, "%s: status 0x%08X\n", what, (unsigned)s);
    ++g_failures;
    return 0;
}

static int Expect(const char* what, uint32_t got, uint32_t want) {
    if (got == want)
        return 1;
    fprintf(stderr, "%s: 0x%X, expected 0x%X\n", what, (unsigned)got, (unsigned)want);
    ++g_failures;
    return 0;
}

#define SLOT 1
static StatusWord Command(uint32_t code, void* record) {
    SideCtrlParams ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.handle = SIDE_HANDLE(SLOT, 0);
    ctrl.code = code;
    ctrl.params = record;
    return g_entry(g_module, NULL, SIDECMD_CTRL, &ctrl);
}

static uint32_t GetWord(uint32_t code) {
    uint32_t w = 0;
    Check("get", Command(code, &w));
    return w;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    void* lib = LIB_OPEN(path);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    SIDE_initAuto_fn initAuto = (SIDE_initAuto_fn)LIB_SYMBOL(lib, "SIDE_initAuto");
    g_entry = (SIDE_entry_fn)LIB_SYMBOL(lib, "SIDE_entry");
    if (initAuto == NULL || g_entry == NULL) {
        fprintf(stderr, "%s does not export SIDE_initAuto and SIDE_entry\n", path);
        LIB_CLOSE(lib);
        return 1;
    }

    /* The unit map the unit search looks for, and a FIFO of 2048 words of 32 bits. */
    g_indirect[MAIN_UNIT][0x100] = 1;
    g_indirect[DAC_UNIT][0x100] = 12;
    g_indirect[DAC_UNIT][0x104] = 2048;
    g_indirect[DAC_UNIT][0x105] = 32;

    /* Each physical module needs its own pid: it names the service's shared objects, which
     * every process using the same name and pid shares. This program gives its module its
     * process id, so that two runs at once do not share one. */
    const uint32_t pid = PROCESS_ID();
    uint8_t image[sizeof kImage];
    memcpy(image, kImage, sizeof image);
    memcpy(image + IMAGE_PID_OFFSET, &pid, sizeof pid);

    char report[128];
    memset(report, 0, sizeof report);
    int32_t type = initAuto(&g_module, image, report, NULL);
    if (type < 0) {
        fprintf(stderr, "SIDE_initAuto: 0x%08X\n", (unsigned)type);
        LIB_CLOSE(lib);
        return 1;
    }
    Expect("type code", (uint32_t)type, 0x0B17);

    static struct HostContext context;
    context.hostId = pid;
    SideInitParams init;
    memset(&init, 0, sizeof init);
    init.hostContext = &context;
    init.callback = RegisterAccess;
    strcpy(init.name, "GUIDE_HOST");
    int ok = Check("SIDECMD_INIT", g_entry(g_module, NULL, SIDECMD_INIT, &init));

    SrvListEntry services[2];
    memset(services, 0, sizeof services);
    SrvListParams list = {2, 0, services};
    ok = ok && Check("SIDECMD_GETSRVLIST", g_entry(g_module, NULL, SIDECMD_GETSRVLIST, &list));
    ok = ok && Expect("services", list.count, 1);
    if (ok) {
        strcpy(services[0].name, DAC_SRV_DEFAULT_NAME);
        services[0].slotNumber = SLOT;
        ok = Check("SIDECMD_SETSRVLIST", g_entry(g_module, NULL, SIDECMD_SETSRVLIST, &list));
    }

    /* Standard command 1 first: unit search and bring-up. */
    uint32_t avail[2] = {0, 0};
    ok = ok && Check("SRV_CMD_QUERY_AVAILABLE", Command(SRV_CMD_QUERY_AVAILABLE, avail));
    ok = ok && Expect("availability", avail[0], 1) && Expect("attributes", avail[1], 0x1415);

    DacConfig config;
    memset(&config, 0, sizeof config);
    if (ok && Check("DAC_CMD_GET_CONFIG", Command(DAC_CMD_GET_CONFIG, &config)))
        Expect("FIFO measured at bring-up", config.fifoSize, 2048 * 4);

    double rate = 0.0;
    uint32_t mask = 0x3;
    if (ok) {
        /* The DacUnit is master; the device clock is 10 MHz; 1 MHz is divider 10. */
        uint32_t master = 1;
        Check("DAC_CMD_SET_MASTER_MODE", Command(DAC_CMD_SET_MASTER_MODE, &master));
        DacClkParam clock;
        memset(&clock, 0, sizeof clock);
        clock.clock = 10000000.0;
        Check("DAC_CMD_SET_CLK_MODE", Command(DAC_CMD_SET_CLK_MODE, &clock));
        rate = 1000000.0;
        Check("DAC_CMD_SET_RATE", Command(DAC_CMD_SET_RATE, &rate));
        Expect("rate obtained", (uint32_t)rate, 1000000);
        Expect("divider register", g_indirect[DAC_UNIT][4], 10);

        Check("DAC_CMD_SET_CHAN_MASK", Command(DAC_CMD_SET_CHAN_MASK, &mask));
        Expect("mask register", g_indirect[DAC_UNIT][0x10] & 0xFFFF, 0x3);
        Expect("mask read back", GetWord(DAC_CMD_GET_CHAN_MASK), 0x3);

        /* A buffer of 256 16-bit samples goes to the host in one buffer write. */
        static int16_t samples[256];
        for (int i = 0; i < 256; ++i)
            samples[i] = (int16_t)((i - 128) * 64);
        DacDataBuf buf;
        buf.data = samples;
        buf.bytes = (uint32_t)sizeof samples;
        Check("DAC_CMD_PUT_DATA", Command(DAC_CMD_PUT_DATA, &buf));
        Expect("bytes sent", g_bytesSent, (uint32_t)sizeof samples);
        uint32_t on = 1;
        Check("DAC_CMD_ENABLE", Command(DAC_CMD_ENABLE, &on));
        Expect("enable bit", (g_indirect[DAC_UNIT][0] >> 5) & 1, 1);

        /* Save, change, load back: the mask and the divider return. */
        DacIniParam ini;
        memset(&ini, 0, sizeof ini);
        snprintf(ini.fileName, sizeof ini.fileName, "./guide_host_%u.ini", (unsigned)pid);
        strcpy(ini.section, "DAC");
        remove(ini.fileName);
        Check("DAC_CMD_WRITE_INI", Command(DAC_CMD_WRITE_INI, &ini));
        uint32_t other = 0x1;
        double otherRate = 500000.0;
        Check("DAC_CMD_SET_CHAN_MASK", Command(DAC_CMD_SET_CHAN_MASK, &other));
        Check("DAC_CMD_SET_RATE", Command(DAC_CMD_SET_RATE, &otherRate));
        Check("DAC_CMD_READ_INI", Command(DAC_CMD_READ_INI, &ini));
        Expect("mask after load", GetWord(DAC_CMD_GET_CHAN_MASK), 0x3);
        Expect("divider after load", g_indirect[DAC_UNIT][4], 10);
        double loaded = 0.0;
        Check("DAC_CMD_GET_RATE", Command(DAC_CMD_GET_RATE, &loaded));
        Expect("rate after load", (uint32_t)loaded, 1000000);
        remove(ini.fileName);
    }

    Check("SIDECMD_CLEANUP", g_entry(g_module, NULL, SIDECMD_CLEANUP, NULL));
    LIB_CLOSE(lib);
    if (!ok || g_failures != 0) {
        fprintf(stderr, "guide_host: %d check(s) failed\n", g_failures + !ok);
        return 1;
    }
    printf("guide_host: type=0x%X available=1 fifo=%u bytes rate=%u Hz mask=0x%X sent=%u bytes, "
           "settings saved and loaded\n",
           (unsigned)type, (unsigned)config.fifoSize, (unsigned)rate, (unsigned)mask,
           (unsigned)g_bytesSent);
    return 0;
}
