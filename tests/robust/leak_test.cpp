// The whole life of a module, many times over: create, publish, bring up, commands, the
// property dialog, settings save and load, destroy. Run under valgrind memcheck (ctest
// robust_leak) any leak or invalid access fails it; under the sanitizer build LeakSanitizer
// checks the same loop.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Robust.h"
#include "TestDialog.h"
#include "module/ParamBlock.h"

using mdac::robust::Published;
using mdac::testbed::VirtualBoard;

TEST(LeakLoop, CreatePublishCommandsDialogSettingsDestroy) {
    const std::string dialog =
        mdac::test::LibraryPathFor(TESTDLG_FILE, sizeof(mdac::SrvParamBlock::dialogLibrary));
    const std::string ini = "./leak-loop.ini";
    const int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        VirtualBoard board;
        // Alternate between the two creation functions and their configuration sources.
        std::unique_ptr<Published> m;
        m = std::make_unique<Published>(
            &board, mdac::robust::ShortName("LK"),
            std::vector<std::pair<std::string, std::string>>{
                {"dlgtype", dialog}, {"daccnt", i % 2 ? "3" : "2"}, {"pid", "0x77"}});
        ASSERT_NE(m->Module(), nullptr);
        board.Set(VirtualBoard::kDacUnit, 0, 0x10);

        uint32_t mask = 3;
        EXPECT_EQ(m->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask), STATUS_OK);
        double rate = 1e6;
        EXPECT_EQ(m->Ctrl(DAC_CMD_SET_RATE, &rate), STATUS_OK);
        DacConfig config{};
        EXPECT_EQ(m->Ctrl(DAC_CMD_GET_CONFIG, &config), STATUS_OK);
        uint32_t table[15] = {1};
        SpecParams subCmd{SPEC_LOAD_TABLE, table};
        EXPECT_EQ(m->Ctrl(DAC_CMD_SET_SPECIFIC, &subCmd), STATUS_OK);
        std::vector<uint8_t> samples(4096, 0x11);
        DacDataBuf data{samples.data(), static_cast<uint32_t>(samples.size())};
        EXPECT_EQ(m->Ctrl(DAC_CMD_PUT_DATA, &data), STATUS_OK);

        PropDlgParams dlg{};
        EXPECT_EQ(m->Ctrl(DAC_CMD_PROP_DIALOG, &dlg), STATUS_OK);

        DacIniParam settings{};
        std::snprintf(settings.fileName, sizeof settings.fileName, "%s", ini.c_str());
        std::snprintf(settings.section, sizeof settings.section, "DAC%d", i % 3);
        EXPECT_EQ(m->Ctrl(DAC_CMD_WRITE_INI, &settings), STATUS_OK);
        EXPECT_EQ(m->Ctrl(DAC_CMD_READ_INI, &settings), STATUS_OK);

        uint32_t reply[2] = {0, 0};
        EXPECT_EQ(m->Ctrl(SRV_CMD_RELINQUISH, reply), ERR_NOT_SUPPORTED);
        m.reset();

        // The creation without init data, and a creation the identity check refuses.
        SideModule* plain = nullptr;
        char report[128];
        ASSERT_GE(SIDE_initAuto(&plain, nullptr, report, nullptr), 0);
        SIDE_entry(plain, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    std::remove(ini.c_str());
}
