/*
 * Asks the driver how the module reads samples, and hands sample bytes to the board while keeping
 * what arrived. Both go through the session's control calls. HandToBoard clears trace and buffers
 * around its command, so that each shows this one call.
 */
#include "DataPath.h"

#include "CommandKit.h"
#include "Names.h"

namespace velmarctl {

bool ModuleFormat(Session& s, SampleFormat* f, std::string* why) {
    DacConfig cfg;
    if (!ReadConfig(s, &cfg)) {
        *why = "the driver does not report the configuration";
        return false;
    }
    f->bits = cfg.bits;
    f->rangeMv = cfg.outRange;
    f->channels = cfg.chanCnt;
    StatusWord st = s.Ctrl(DAC_CMD_GET_CODE_TYPE, &f->codeType);
    if (MDAC_STATUS_IS_ERROR(st)) {
        *why = "reading the code type failed with " + StatusText(st);
        return false;
    }
    s.Ctrl(DAC_CMD_GET_CHAN_MASK, &f->mask);
    double rate = 0;
    // A rate of 0 stands for unknown. Unlike the configuration and code type, a missing rate does
    // not fail the call.
    f->rateHz = s.Ctrl(DAC_CMD_GET_RATE, &rate) == STATUS_OK ? rate : 0.0;
    return true;
}

void HandToBoard(Session& s, const std::vector<uint8_t>& bytes, Result& r) {
    // The look-ups before this are the host's; the trace shows the data command.
    s.TakeTrace();
    DacDataBuf buf{};
    buf.data = const_cast<uint8_t*>(bytes.data());
    buf.bytes = static_cast<uint32_t>(bytes.size());
    s.Board().ClearBuffers();
    r.status = s.Ctrl(DAC_CMD_PUT_DATA, &buf);
    r.Add("bytes", buf.bytes, std::to_string(buf.bytes));
    const auto& handed = s.Board().Buffers();
    // Stored before the buffers are cleared again, since handed may refer to them. The second
    // argument tells an empty delivery from none at all.
    s.SetLastData(handed.empty() ? std::vector<uint8_t>() : handed.back(), !handed.empty());
    s.Board().ClearBuffers();
    EndTrace(s, r);
}

} // namespace velmarctl
