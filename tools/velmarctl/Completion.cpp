// The values completion offers, from the command table's option descriptions (Completion.h).
#include "Completion.h"

namespace velmarctl {

bool TakesValue(const CLI::Option* o) {
    return o->get_type_size() != 0 && !o->get_type_name().empty();
}

std::vector<std::string> Choices(const CLI::Option* o) {
    std::vector<std::string> out;
    // The two fixed names are compared whole, before the brace search, because neither carries a
    // list to split.
    const std::string t = o->get_type_name();
    // Values given by name that the parser checks itself (the master unit, a switch).
    if (t == "MODE")
        return {"none", "dac", "main", "both"};
    if (t == "ON|OFF")
        return {"on", "off"};
    const size_t open = t.find('{');
    const size_t close = t.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return out;
    std::string word;
    // The loop runs up to and including the closing brace, so that the brace ends the last word as
    // a comma ends the others: "TEXT:{sine,square}" gives sine at the comma and square at the
    // brace. Empty words between commas are dropped.
    for (size_t i = open + 1; i <= close; ++i) {
        if (i == close || t[i] == ',') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += t[i];
        }
    }
    return out;
}

bool TakesFile(const CLI::Option* o) {
    const std::string t = o->get_type_name();
    return t.find("FILE") != std::string::npos || t.find("PATH") != std::string::npos ||
           o->get_name() == "FILE";
}

Offer OfferFor(const CommandSpec& c, const std::vector<std::string>& words,
               const std::string& text) {
    // A throwaway parser: setup binds the command's options to the local p only so that their
    // descriptions can be read. Nothing is parsed, and both go when the function returns.
    CLI::App app;
    Params p;
    c.setup(&app, p);
    Offer out;
    // words[0] is the command's name, so a previous argument exists only from the second word on.
    const std::string prev = words.size() > 1 ? words.back() : std::string();
    // A lone "-" names no option, and "--rate=5" already holds its value, so neither makes the
    // next word an option's value.
    if (prev.size() > 1 && prev[0] == '-' && prev.find('=') == std::string::npos) {
        for (const CLI::Option* o : app.get_options()) {
            if (o->nonpositional() && TakesValue(o) && o->check_name(prev)) {
                out.words = Choices(o);
                out.files = out.words.empty() && TakesFile(o);
                return out; // a free value (a number): nothing to offer
            }
        }
    }
    // A word that begins with "-" skips the positionals and gets option names. So does any other
    // word when the positionals have neither named values nor files to offer.
    if (text.empty() || text[0] != '-') {
        for (const CLI::Option* o : app.get_options()) {
            if (!o->get_positional())
                continue;
            for (const std::string& w : Choices(o))
                out.words.push_back(w);
            out.files = out.files || TakesFile(o);
        }
        if (!out.words.empty() || out.files)
            return out;
    }
    out.words = OptionNames(c);
    return out;
}

} // namespace velmarctl
