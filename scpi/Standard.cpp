/*
 * Builds the command table rows for the common star commands and for the SYSTem:ERRor,
 * SYSTem:VERSion and STATus trees. A row pairs a pattern with a command handler, a query handler
 * or both; nullptr in the command's place makes it query only. The handlers keep no state of their
 * own: they reach the session through the Call and work on its error queue, output and status
 * registers. *STB and the event and condition queries call Refresh before they read, so the order
 * inside those handlers matters.
 */
#include "scpi/Standard.h"

#include "scpi/Session.h"

namespace mdac::scpi {

namespace {

// The hook is optional; a session without one keeps its registers as they stand. It runs on
// demand, when a query is about to read them.
void Refresh(Session& s) {
    if (s.updateConditions) {
        s.updateConditions(s.status());
    }
}

// The rows of one register set (STATus:OPERation or STATus:QUEStionable).
void AddRegisterSet(std::vector<Row>* rows, const char* event, const char* condition,
                    const char* enable, const char* ptr, const char* ntr,
                    RegisterSet StatusRegisters::*set) {
    // The pointer to member is captured by value, so the same code serves either register set on
    // whichever session makes the call. Refresh comes before ReadEvent so that a change noticed
    // just now can still show in this reply.
    rows->push_back(Row{event, nullptr, [set](Call& c) {
                            Refresh(c.session());
                            c.ReplyInt((c.session().status().*set).ReadEvent());
                        }});
    rows->push_back(Row{condition, nullptr, [set](Call& c) {
                            Refresh(c.session());
                            c.ReplyInt((c.session().status().*set).condition);
                        }});
    // This helper is used only while AddRegisterSet runs, so it may hold the rows pointer. The
    // handlers it creates live on in the table and therefore capture only set and field.
    const auto reg = [rows, set](const char* pattern, uint16_t RegisterSet::*field) {
        rows->push_back(
            Row{pattern,
                [set, field](Call& c) {
                    int64_t v = 0;
                    // Values up to 65535 are accepted but bit 15 is dropped: 65535 is stored, and
                    // read back, as 32767. If either check fails the register keeps its value.
                    if (c.Count(1, 1) && c.Integer(0, 0, 65535, &v)) {
                        (c.session().status().*set).*field = static_cast<uint16_t>(v & 0x7FFF);
                    }
                },
                [set, field](Call& c) { c.ReplyInt((c.session().status().*set).*field); }});
    };
    reg(enable, &RegisterSet::enable);
    reg(ptr, &RegisterSet::ptr);
    reg(ntr, &RegisterSet::ntr);
}

// *ESE and *SRE: one byte each.
Row ByteRegister(const char* pattern, uint8_t StatusRegisters::*field, uint8_t mask) {
    return Row{pattern,
               [field, mask](Call& c) {
                   int64_t v = 0;
                   if (c.Count(1, 1) && c.Integer(0, 0, 255, &v)) {
                       c.session().status().*field = static_cast<uint8_t>(v & mask);
                   }
               },
               [field](Call& c) { c.ReplyInt(c.session().status().*field); }};
}

} // namespace

std::vector<Row> StandardRows() {
    std::vector<Row> rows;
    rows.push_back(Row{"*CLS", [](Call& c) {
                           if (c.Count(0, 0)) {
                               c.session().errors().Clear();
                               c.session().status().Clear();
                           }
                       }});
    rows.push_back(ByteRegister("*ESE", &StatusRegisters::ese, 0xFF));
    rows.push_back(Row{"*ESR", nullptr, [](Call& c) {
                           StatusRegisters& st = c.session().status();
                           // Reading is destructive: the value goes into the reply first and is
                           // then zeroed, so bits set before this query are reported once.
                           c.ReplyInt(st.esr);
                           st.esr = 0;
                       }});
    // Commands run one after another, so every operation is complete when *OPC is read.
    rows.push_back(Row{"*OPC",
                       [](Call& c) {
                           // The OR keeps the other event bits that are still waiting to be read.
                           c.session().status().esr = static_cast<uint8_t>(
                               c.session().status().esr | kEsrOperationComplete);
                       },
                       [](Call& c) { c.Reply("1"); }});
    // The mask 0xBF leaves out bit 6, so *SRE 255 is stored and read back as 191.
    rows.push_back(ByteRegister("*SRE", &StatusRegisters::sre, 0xBF));
    rows.push_back(Row{"*STB", nullptr, [](Call& c) {
                           Session& s = c.session();
                           Refresh(s);
                           // The arguments are evaluated before ReplyInt runs, so the output test
                           // sees replies already waiting and not this one. Unlike *ESR, this
                           // query clears nothing.
                           c.ReplyInt(
                               s.status().StatusByte(s.errors().Count() > 0, !s.output().empty()));
                       }});
    rows.push_back(Row{"*WAI", [](Call& c) { c.Count(0, 0); }});

    rows.push_back(
        Row{"SYSTem:ERRor[:NEXT]", nullptr, [](Call& c) { c.Reply(c.session().errors().Next()); }});
    rows.push_back(Row{"SYSTem:ERRor:COUNt", nullptr, [](Call& c) {
                           c.ReplyInt(static_cast<int64_t>(c.session().errors().Count()));
                       }});
    rows.push_back(Row{"SYSTem:ERRor:ALL", nullptr, [](Call& c) {
                           ErrorQueue& q = c.session().errors();
                           // The first Next runs even when the queue is empty, so the reply is
                           // then the same as that of SYSTem:ERRor. The loop relies on Next taking
                           // an entry out.
                           std::string all = q.Next();
                           while (q.Count() > 0) {
                               all += "," + q.Next();
                           }
                           c.Reply(all);
                       }});
    rows.push_back(Row{"SYSTem:VERSion", nullptr, [](Call& c) { c.Reply("1999.0"); }});

    AddRegisterSet(&rows, "STATus:OPERation[:EVENt]", "STATus:OPERation:CONDition",
                   "STATus:OPERation:ENABle", "STATus:OPERation:PTRansition",
                   "STATus:OPERation:NTRansition", &StatusRegisters::operation);
    AddRegisterSet(&rows, "STATus:QUEStionable[:EVENt]", "STATus:QUEStionable:CONDition",
                   "STATus:QUEStionable:ENABle", "STATus:QUEStionable:PTRansition",
                   "STATus:QUEStionable:NTRansition", &StatusRegisters::questionable);
    rows.push_back(Row{"STATus:PRESet", [](Call& c) {
                           if (c.Count(0, 0)) {
                               c.session().status().Preset();
                           }
                       }});
    return rows;
}

} // namespace mdac::scpi
