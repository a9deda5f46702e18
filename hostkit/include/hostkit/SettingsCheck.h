// The settings checker: what a load of one section of a settings file would apply, without a
// board, from the driver's own table of the keys it reads (mdacvelmar/settings.h). It names the
// keys of the section that no load reads (with the nearest known key), the values the driver
// will clamp or replace, the keys that are missing with the default a load uses, duplicate keys
// and sections (only the first counts), and the file's encoding. velmarctl's load, check and
// diff and Python's velmar.check_settings use it.
#pragma once

#include <string>
#include <vector>

namespace mdac::hostkit {

struct SettingsIssue {
    enum class Kind {
        NoFile,           // the file does not exist: every key loads its default
        Unreadable,       // the file exists but cannot be read
        NoSection,        // no such section: every key loads its default
        DuplicateSection, // a later section of the same name: a load never reads it
        UnknownKey,       // a key no load reads (perhaps misspelt)
        DuplicateKey,     // a later key of the same name: a load never reads it
        Replaced,         // a value the load clamps or replaces
        Missing,          // a key the load reads, absent: its default is used
        NotLoaded,        // a key a save writes for the record and a load does not read
    };
    Kind kind;
    std::string key;     // as the file spells it (the table's spelling for Missing)
    unsigned line = 0;   // line of the file, from 1; 0 when there is none
    std::string message; // one sentence for a person
    // True when the load still applies what the file means (a note, not a fault).
    bool note = false;
};

// One setting as a load applies it.
struct AppliedSetting {
    std::string key;   // the table's spelling
    std::string value; // what reaches the board, as text ("0x3", "120000000 Hz", "not applied")
    bool fromDefault = false;
};

struct SettingsCheck {
    std::string file;
    std::string section;
    bool fileFound = false;
    bool sectionFound = false;
    std::string encoding; // "ASCII", "UTF-8", "UTF-8 with byte-order mark", ...
    std::string lineEnds; // "CRLF", "LF", "CR", "mixed" or "none"
    std::vector<SettingsIssue> issues;
    std::vector<AppliedSetting> applied; // in the order a load applies them

    // True when a load would apply exactly what the file says: no issue other than notes.
    bool Exact() const;
};

// The check of `section` in the file's bytes, as the driver's load reads them.
SettingsCheck CheckSettingsText(const std::string& bytes, const std::string& section);
// The check of a file; a file that does not exist is checked as a load finds it.
SettingsCheck CheckSettingsFile(const std::string& path, const std::string& section);

// What a load would not apply as the file says, one line each ("file:3: no load reads
// ChanelMask (did you mean ChannelMask?)"), for the warnings of a load; a missing file or
// section is left to the load's own words.
std::vector<std::string> SettingsLoadWarnings(const SettingsCheck& check);

// The nearest key of the table for a key no load reads, or "" when none is near.
std::string NearestSettingKey(const std::string& key);

// The settings where two checks would apply different values: key, value of a, value of b.
struct SettingsDifference {
    std::string key;
    std::string a;
    std::string b;
};
std::vector<SettingsDifference> DiffSettings(const SettingsCheck& a, const SettingsCheck& b);

const char* SettingsIssueName(SettingsIssue::Kind kind);

} // namespace mdac::hostkit
