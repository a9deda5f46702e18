#include "core/Session.h"

#include <cstring>

namespace mdac::dlg {

Session::Session(void* module, SIDE_propDlg_fn entry, void* service, BlockKind kind,
                 const void* block, const PropBlock& prop)
    : module_(module), entry_(entry), service_(service), kind_(kind), current_(prop) {
    if (kind_ == BlockKind::Device)
        std::memcpy(&dev_, block, sizeof dev_);
    // The module's model, then the block's title (service name and module object), read
    // within its field.
    title_ = "EKODACVelmar settings: ";
    title_.append(current_.title, strnlen(current_.title, sizeof current_.title));
    facts_ = FactsOf(current_);
    form_ = FormFromBlock(current_);
}

std::optional<Problem> Session::Apply() {
    PropBlock edited = current_;
    if (std::optional<Problem> bad = Validate(form_, kind_, &edited))
        return bad;
    // The block sent belongs to the dialog; the driver may write the rate obtained into it.
    if (kind_ == BlockKind::Device) {
        DevPropBlock dev = dev_;
        dev.prop = &edited;
        entry_(static_cast<SideModule*>(module_), service_, &dev);
    } else {
        entry_(static_cast<SideModule*>(module_), service_, &edited);
    }
    ++applies_;
    changed_ = false;
    current_ = edited;
    form_.rate = FormatReal(edited.rate);
    return std::nullopt;
}

} // namespace mdac::dlg
