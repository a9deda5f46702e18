#include "Commands.h"

namespace velmarctl {

const CommandList& Commands() {
    static const CommandList kCommands = [] {
        CommandList c;
        AddModuleCommands(c);
        AddClockCommands(c);
        AddTriggerCommands(c);
        AddDataCommands(c);
        AddSettingsCommands(c);
        AddDialogCommands(c);
        AddBoardCommands(c);
        return c;
    }();
    return kCommands;
}

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& c : Commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

void AddCommands(CLI::App& app, std::vector<Invocation>* picked) {
    for (const CommandSpec& command : Commands()) {
        auto params = std::make_shared<Params>();
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        command.setup(sub, *params);
        const CommandSpec* sp = &command;
        sub->callback([picked, sp, params] {
            if (sp->validate) {
                std::string err = sp->validate(*params);
                if (!err.empty())
                    throw CLI::ValidationError(sp->name, err);
            }
            Invocation inv;
            inv.command = sp;
            inv.params = params;
            picked->push_back(inv);
        });
    }
}

} // namespace velmarctl
