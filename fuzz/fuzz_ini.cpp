// Loading arbitrary settings-file text through DAC_CMD_READ_INI.
//
// Input: a selector byte (bit 0: take the section name from the first line of the text, else
// "DAC"), then the file text. The text is written to a file, loaded, saved back into the same
// section and loaded once more, so that whatever the first load applied goes through the writer
// and the reader again.
#include <string>

#include "FuzzHost.h"
#include "FuzzInput.h"

using mdac::fuzz::CopyField;
using mdac::fuzz::FuzzInput;
using mdac::fuzz::FuzzModule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t sel = in.U8();
    size_t n = 0;
    const uint8_t* text = in.Rest(&n);
    std::string body(reinterpret_cast<const char*>(text), n);

    std::string section = "DAC";
    if (sel & 1) {
        size_t eol = body.find('\n');
        section =
            body.substr(0, std::min<size_t>(eol == std::string::npos ? body.size() : eol, 259));
        section.erase(std::find(section.begin(), section.end(), '\0'), section.end());
    }

    static const std::string file = "./fuzz-ini-" + std::to_string(getpid()) + ".ini";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }

    FuzzModule m;
    DacIniParam ini;
    std::memset(&ini, 0, sizeof ini);
    CopyField(ini.fileName, file);
    CopyField(ini.section, section);
    FUZZ_CHECK(m.Ctrl(DAC_CMD_READ_INI, &ini) == STATUS_OK);
    // A save fails (ERR_FAILED) when the settings layer refuses a write: a section name with a
    // line break, or one that is not UTF-8 for a UTF-16 file.
    const StatusWord saved = m.Ctrl(DAC_CMD_WRITE_INI, &ini);
    FUZZ_CHECK(saved == STATUS_OK || saved == ERR_FAILED);
    FUZZ_CHECK(m.Ctrl(DAC_CMD_READ_INI, &ini) == STATUS_OK);
    std::remove(file.c_str());
    return 0;
}
