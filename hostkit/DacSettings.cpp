// The settings file: saving and loading through the driver, with the reasons a save or load
// was refused as the path shows them, and the section as the driver's reader finds it.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "DacDetail.h"
#include "hostkit/SettingsCheck.h"
#include "platform/Platform.h"

namespace mdac::hostkit {
namespace {

namespace fs = std::filesystem;

// A bare file name would land in the Windows directory under the private-profile functions;
// the settings file belongs where the user runs the tool.
} // namespace

std::string LocalSettingsPath(const std::string& f) {
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos)
        return f;
    return "./" + f;
}

namespace {

// What stands at the path, when it is not something a settings file can be (empty when it is
// a regular file or nothing is there).
std::string Unusable(const std::string& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::none:
        return {};
    case fs::file_type::directory:
        return file + " is a folder, not a settings file";
    case fs::file_type::fifo:
        return file + " is a FIFO (named pipe), not a settings file";
    case fs::file_type::socket:
        return file + " is a socket, not a settings file";
    case fs::file_type::block:
    case fs::file_type::character:
        return file + " is a device, not a settings file";
    default:
        return ec ? file + " cannot be examined (" + ec.message() + ")" : std::string();
    }
}

bool Exists(const std::string& file) {
    std::error_code ec;
    return fs::status(file, ec).type() != fs::file_type::not_found && !ec;
}

std::string FolderOf(const std::string& file) {
    fs::path parent = fs::path(file).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Why the driver refused to save or load the file, as the path shows it now: the platform
// layer's own reason for not opening it where it gives one, else what the folder and the disk
// say.
std::string WhyRefused(const std::string& file, uint32_t code) {
    const bool save = code == DAC_CMD_WRITE_INI;
    std::string what = Unusable(file);
    if (!what.empty())
        return what;
    const std::string folder = FolderOf(file);
    std::error_code ec;
    const fs::file_type folderType = fs::status(folder, ec).type();
    if (folderType == fs::file_type::not_found)
        return "the folder " + folder + " does not exist";
    if (folderType != fs::file_type::directory)
        return folder + " is not a folder";
    mdac::plat::Failure why;
    if (mdac::plat::ProfileSession* session = mdac::plat::ProfileOpen(
            file.c_str(),
            save ? mdac::plat::ProfileOpenMode::Save : mdac::plat::ProfileOpenMode::Load, &why))
        mdac::plat::ProfileClose(session);
    else if (why.text[0])
        return why.text;
    if (save) {
        const fs::space_info room = fs::space(folder, ec);
        if (!ec && room.available == 0)
            return "no room is left on the disk of " + folder;
        const fs::perms perms = fs::status(folder, ec).permissions();
        if (!ec && (perms & fs::perms::owner_write) == fs::perms::none)
            return "the folder " + folder + " cannot be written";
        if (Exists(file) &&
            (fs::status(file, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
            return file + " is read-only";
    }
    return {};
}

// A value the settings file can give back: read with the reader the driver loads with.
std::string FileValue(const std::string& file, const std::string& section, const char* key) {
    char buf[128] = {};
    mdac::plat::ProfileSession* session =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load);
    if (!session)
        return {};
    mdac::plat::ProfileSessionRead(session, section.c_str(), key, "", buf, sizeof buf);
    mdac::plat::ProfileClose(session);
    return buf;
}

// Whether the section holds any key, as the driver's reader finds it (the key list of the
// section; an empty list is a missing section or one without keys).
bool SectionHasKeys(const std::string& file, const std::string& section) {
    char buf[8] = {};
    mdac::plat::ProfileSession* session =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load);
    if (!session)
        return false;
    mdac::plat::ProfileSessionRead(session, section.c_str(), nullptr, "", buf, sizeof buf);
    mdac::plat::ProfileClose(session);
    return buf[0] != '\0';
}

// After a save: the settings that a load of the file will not bring back, one line each.
void NoteRoundTrip(Session& s, ResultBase& r, const std::string& file, const std::string& section) {
    uint32_t codeType = 0;
    const std::string saved = FileValue(file, section, "CodeType");
    if (!MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_CODE_TYPE, &codeType)) && !saved.empty() &&
        saved != std::to_string(codeType))
        r.AddNote("code type " + std::to_string(codeType) + " is saved as CodeType=" + saved +
                  ", the module's configured encoding: a load sets " + saved);
    struct Counter {
        const char* what;
        uint32_t code;
    };
    static const Counter kNotLoaded[] = {{"output-sample", DAC_CMD_GET_OUTPUT_SAMPLE},
                                         {"skip-sample", DAC_CMD_GET_SKIP_SAMPLE}};
    for (const Counter& c : kNotLoaded) {
        DacCounterParam cnt{};
        if (!MDAC_STATUS_IS_ERROR(s.Ctrl(c.code, &cnt)) && (cnt.enable || cnt.value))
            r.AddNote(std::string("the ") + c.what + " counter (" + std::to_string(cnt.value) +
                      (cnt.enable ? ", on" : ", off") +
                      ") is saved, but a load does not apply it: the board keeps its own");
    }
    DacStartMode mode{};
    if (!MDAC_STATUS_IS_ERROR(s.Ctrl(DAC_CMD_GET_START_MODE, &mode)) && mode.flag15)
        r.AddNote("start-mode bit 15 (--flag15) has no key in the file: a load keeps the board's");
}

Result<IniPlace> Ini(Dac& dac, Session& s, const std::string& given,
                     const std::string& sectionGiven, bool defaultsIfMissing, uint32_t code) {
    const bool load = code == DAC_CMD_READ_INI;
    const CommandInfo info{load ? "load" : "save"};
    dac.Begin();
    Result<IniPlace> r;
    DacIniParam ini;
    std::memset(&ini, 0, sizeof ini);
    const std::string file = LocalSettingsPath(given);
    const std::string section = sectionGiven.empty() ? s.DefaultSection() : sectionGiven;
    r.asked = IniPlace{file, section};
    r.hasStatus = false;
    if (file.size() >= sizeof ini.fileName || section.size() >= sizeof ini.section) {
        r.hostError = "FILE or section longer than 259 characters";
        return r;
    }
    std::memcpy(ini.fileName, file.data(), file.size());
    std::memcpy(ini.section, section.data(), section.size());
    // The driver gives every setting its default when the file is missing (hosts rely on it);
    // from a front-end that is far more often a typo, so it takes asking for.
    const bool there = Exists(file);
    if (load && !there && !defaultsIfMissing) {
        r.hostError = file + " does not exist: nothing loaded (--defaults-if-missing loads the "
                             "driver's defaults for every setting)";
        return r;
    }
    // Neither the driver nor the host library opens what cannot be a settings file.
    std::string what = Unusable(file);
    if (!what.empty()) {
        r.hostError = what + ": nothing " + (load ? "loaded" : "saved");
        return r;
    }
    r.hasStatus = true;
    r.status = s.Ctrl(code, &ini);
    if (MDAC_STATUS_IS_ERROR(r.status)) {
        if (s.Available()) { // else the explanation says to bring the service up first
            std::string why = WhyRefused(file, code);
            if (!why.empty()) {
                r.AddNote(StatusName(r.status) + ": " + why + ": nothing " +
                          (load ? "loaded" : "saved"));
                r.explained = true;
            }
        }
    } else {
        r.applied = r.asked;
        if (r.status == STATUS_OK) {
            if (!load) {
                NoteRoundTrip(s, r, file, section);
            } else if (!there) {
                r.AddNote(file + " does not exist: as asked, the driver applied its defaults to "
                                 "every setting");
            } else if (!SectionHasKeys(file, section)) {
                r.AddWarning(file + " has no section [" + section +
                             "] (or no key in it): the driver applied its defaults to every "
                             "setting");
            } else {
                // Keys no load reads, values it clamps or replaces, keys it took defaults for.
                for (const std::string& w : SettingsLoadWarnings(CheckSettingsFile(file, section)))
                    r.AddWarning(w);
            }
        }
    }
    dac.End(info, r);
    return r;
}

} // namespace

Result<IniPlace> Dac::Save(const std::string& file, const std::string& section) {
    return Ini(*this, s_, file, section, false, DAC_CMD_WRITE_INI);
}

Result<IniPlace> Dac::Load(const std::string& file, const std::string& section,
                           bool defaultsIfMissing) {
    return Ini(*this, s_, file, section, defaultsIfMissing, DAC_CMD_READ_INI);
}

std::vector<std::pair<std::string, std::string>>
ReadSettingsSection(const std::string& file, const std::string& section, std::string* error) {
    std::vector<std::pair<std::string, std::string>> out;
    mdac::plat::Failure why;
    mdac::plat::ProfileSession* session =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load, &why);
    if (!session) {
        if (error)
            *error = why.text[0] ? std::string(why.text) : "cannot open " + file;
        return out;
    }
    // The key list: NUL-separated names, an empty name at the end.
    std::vector<char> keys(1 << 16, '\0');
    mdac::plat::ProfileSessionRead(session, section.c_str(), nullptr, "", keys.data(),
                                   static_cast<uint32_t>(keys.size()));
    for (size_t at = 0; at < keys.size() && keys[at] != '\0';) {
        const std::string key(keys.data() + at);
        at += key.size() + 1;
        std::vector<char> value(4096, '\0');
        mdac::plat::ProfileSessionRead(session, section.c_str(), key.c_str(), "", value.data(),
                                       static_cast<uint32_t>(value.size()));
        out.emplace_back(key, std::string(value.data()));
    }
    mdac::plat::ProfileClose(session);
    return out;
}

} // namespace mdac::hostkit
